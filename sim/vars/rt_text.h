// Readable forms of runtime-service arguments for trace lines and messages.
#pragma once

#include <string>
#include <string_view>

#include "support/uefi/guid.h"
#include "support/uefi/status.h"
#include "support/uefi/tables.h"

namespace sim::rt_text {

// Registry form, upper case: "8BE4DF61-93CA-11D2-AA0D-00E098032B8C".
std::string Guid(const EFI_GUID& guid);
// "EFI_SUCCESS", "EFI_NOT_FOUND", ...; other values in hexadecimal.
std::string Status(EFI_STATUS status);
// UTF-8 of a UTF-16 string; unpaired surrogates become U+FFFD.
std::string Utf8(std::u16string_view text);
// "EfiResetCold", ...; other values in decimal.
std::string ResetType(EFI_RESET_TYPE type);

}  // namespace sim::rt_text
