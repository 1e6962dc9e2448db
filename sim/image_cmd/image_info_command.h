// `boardsim image info [--json] FILE...`: for each file, the image information the
// image-security driver reads from its headers (or the failure and its ImageError) and
// its Authenticode digests SHA-256, SHA-384 and SHA-512, computed by the driver's own code
// through the simulated signature service.
#pragma once

#include <ostream>
#include <string>
#include <vector>

// Writes one report per file to `out` (with `json`, one JSON object per line) and one
// line per unreadable file to `err`. Returns 0 when every file could be read (a malformed
// image is a report, not an error), 1 when any could not, 2 when no file was given.
int RunImageInfoCommand(const std::vector<std::string>& files, bool json, std::ostream& out, std::ostream& err);
