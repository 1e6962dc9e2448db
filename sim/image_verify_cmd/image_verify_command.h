// `boardsim image verify`: the image-security driver's authorization decision on image
// files, with "db", "dbx" and "dbt" from EFI_SIGNATURE_LIST files (as efitools writes
// them), the secure-boot and audit-mode state, and the origin the image is loaded from.
// Each image is decided on a fresh simulated board whose devices give it that origin;
// the decision, the action recorded and the records of the image execution information
// table are printed.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

struct ImageVerifyOptions {
  std::optional<std::string> db, dbx, dbt;  // signature-list files; absent: no variable
  int secureBoot = 1;                       // 0 or 1
  int auditMode = 0;                        // the "AuditMode" byte, 0-255
  std::string origin = "unknown";           // firmware, option-rom, removable, fixed, unknown
  std::vector<std::string> images;
};

// 0 when every image was allowed, 1 when any was refused, 2 on bad input (an unreadable
// file, a bad value); bad input is one line on `err`.
int RunImageVerifyCommand(const ImageVerifyOptions& options, std::ostream& out, std::ostream& err);
