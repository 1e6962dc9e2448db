/*
 * Holds the attribute, name and hardware-error identity checks that VariableStore applies to
 * writes and queries, and that VariableDatabase applies to rows loaded from disk.
 */
#include "sim/vars/variable_rules.h"

#include "support/uefi/guids.h"

namespace sim {

std::optional<std::u16string> ReadBoundedName(const CHAR16* name, std::size_t max_chars) {
  for (std::size_t i = 0; i < max_chars; ++i) {
    // Returns the name without its terminator. With max_chars 3, "AB\0" gives "AB", while "ABC"
    // with no NUL in those three units gives nullopt, and nothing past them is read.
    if (name[i] == u'\0') return std::u16string(name, i);
  }
  return std::nullopt;
}

bool IsHardwareErrorRecordName(std::u16string_view name) {
  constexpr std::u16string_view kPrefix = u"HwErrRec";
  // Exactly 12 units, such as "HwErrRec00aF"; lower-case hex digits are also accepted.
  if (name.size() != kPrefix.size() + 4 || name.substr(0, kPrefix.size()) != kPrefix) return false;
  for (CHAR16 c : name.substr(kPrefix.size())) {
    bool hex = (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
    if (!hex) return false;
  }
  return true;
}

EFI_STATUS CheckAttributeWord(UINT32 attributes) {
  // The order matters: undefined bits give EFI_INVALID_PARAMETER even when authenticated bits are
  // also set.
  if (attributes & ~kDefinedAttributes) return EFI_INVALID_PARAMETER;
  if (attributes & kAuthenticatedAttributes) return EFI_UNSUPPORTED;
  // A variable with neither access attribute could never be read back.
  if ((attributes & (EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)) == 0) return EFI_INVALID_PARAMETER;
  if ((attributes & EFI_VARIABLE_RUNTIME_ACCESS) && !(attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS)) {
    return EFI_INVALID_PARAMETER;
  }
  if ((attributes & EFI_VARIABLE_HARDWARE_ERROR_RECORD) &&
      (attributes & kRuntimeWritableAttributes) != kRuntimeWritableAttributes) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

EFI_STATUS CheckHardwareErrorIdentity(UINT32 attributes, std::u16string_view name, const EFI_GUID& guid) {
  if (!(attributes & EFI_VARIABLE_HARDWARE_ERROR_RECORD)) return EFI_SUCCESS;
  if (!(guid == kHardwareErrorVariableGuid) || !IsHardwareErrorRecordName(name)) return EFI_INVALID_PARAMETER;
  return EFI_SUCCESS;
}

}  // namespace sim
