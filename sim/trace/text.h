// Text forms of firmware values for trace lines, fault messages and reports.
#pragma once

#include <string>

#include "support/uefi/guid.h"
#include "support/uefi/status.h"

namespace sim {

// "EFI_SUCCESS", "EFI_NOT_FOUND", ...; unknown values as hexadecimal.
std::string StatusText(EFI_STATUS status);
// Registry form, upper case: "7739F24C-93D7-11D4-9A3A-0090273FC14D"; "null" for null.
std::string GuidText(const EFI_GUID* guid);
std::string GuidText(const EFI_GUID& guid);
// "0x1F"; "null" for a null pointer.
std::string HexText(unsigned long long value);
std::string PointerText(const void* pointer);

}  // namespace sim
