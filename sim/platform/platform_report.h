// The boot report's platform section and artifacts: the SMBIOS structures, the memory
// attribute requests to the processor, the console output, and the files smbios.bin
// (for `dmidecode --from-dump`) and trace.txt (the trace channel's decoded records).
#pragma once

#include <filesystem>
#include <ostream>
#include <string>

#include "sim/platform/board_platform.h"

namespace sim {

void WritePlatformReport(const BoardPlatform& platform, std::ostream& out);

// False with *error set when a file cannot be written.
bool WritePlatformArtifacts(const BoardPlatform& platform, const std::filesystem::path& outDir, std::string* error);

}  // namespace sim
