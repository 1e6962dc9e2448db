// Attribute, name and size rules of the UEFI variable services (UEFI 2.10 section 8.2),
// kept apart from the storage so they can be read and tested on their own.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "support/uefi/guid.h"
#include "support/uefi/status.h"
#include "support/uefi/tables.h"

namespace sim {

// Attribute bits a stored variable keeps; APPEND_WRITE only qualifies one SetVariable call.
inline constexpr UINT32 kStoredAttributeMask = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                               EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_HARDWARE_ERROR_RECORD;
// The authenticated-write attributes; this store keeps no authenticated variables.
inline constexpr UINT32 kAuthenticatedAttributes = EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS |
                                                   EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS |
                                                   EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS;
// Every attribute bit the UEFI specification defines.
inline constexpr UINT32 kDefinedAttributes =
    kStoredAttributeMask | kAuthenticatedAttributes | EFI_VARIABLE_APPEND_WRITE;

// The three pools a variable can draw its storage from, each with its own limits.
enum class StorageClass { kNonVolatile, kVolatile, kHardwareError };

constexpr StorageClass StorageClassOf(UINT32 attributes) {
  if (attributes & EFI_VARIABLE_HARDWARE_ERROR_RECORD) return StorageClass::kHardwareError;
  if (attributes & EFI_VARIABLE_NON_VOLATILE) return StorageClass::kNonVolatile;
  return StorageClass::kVolatile;
}

// Copies a caller's NUL-terminated UTF-16 name, reading at most `max_chars` code units.
// Empty optional when no terminator lies within them.
std::optional<std::u16string> ReadBoundedName(const CHAR16* name, std::size_t max_chars);

// "HwErrRec" followed by exactly four hexadecimal digits (UEFI 2.10 section 8.2.4.2).
bool IsHardwareErrorRecordName(std::u16string_view name);

// Checks a non-zero attribute word given to SetVariable or QueryVariableInfo, without
// regard to the boot phase or any existing variable: EFI_UNSUPPORTED for the
// authenticated-write attributes; EFI_INVALID_PARAMETER for undefined bits, runtime access
// without boot-service access, no access attribute at all, or a hardware-error record that
// is not non-volatile runtime data.
EFI_STATUS CheckAttributeWord(UINT32 attributes);

// Non-volatile, boot-service and runtime access: after ExitBootServices these are the only
// variables SetVariable may write (volatile runtime variables are read-only data then).
inline constexpr UINT32 kRuntimeWritableAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// For a write or delete that carries attributes: hardware-error records live only in the
// hardware-error GUID namespace under "HwErrRec####" names.
EFI_STATUS CheckHardwareErrorIdentity(UINT32 attributes, std::u16string_view name, const EFI_GUID& guid);

// Bytes a variable occupies against the limits: its name with terminator plus its data.
constexpr UINT64 VariableFootprint(std::size_t name_chars, std::size_t data_size) {
  return (static_cast<UINT64>(name_chars) + 1) * sizeof(CHAR16) + data_size;
}

}  // namespace sim
