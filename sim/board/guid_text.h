// GUIDs in registry form ("7739F24C-93D7-11D4-9A3A-0090273FC14D") at run time, for
// board files, reports and trace lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/uefi/guid.h"

namespace sim {

// Parses exactly 36 characters of registry form; hex digits in either case.
std::optional<EFI_GUID> ParseGuidText(std::string_view text);

// Upper-case registry form.
std::string GuidToText(const EFI_GUID& guid);

}  // namespace sim
