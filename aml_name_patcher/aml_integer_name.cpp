#include "aml_name_patcher/aml_integer_name.h"

#include "support/uefi/acpi.h"

namespace {

bool NameAt(const UINT8* at, UINT32 name) {
  return at[0] == static_cast<UINT8>(name) && at[1] == static_cast<UINT8>(name >> 8) &&
         at[2] == static_cast<UINT8>(name >> 16) && at[3] == static_cast<UINT8>(name >> 24);
}

// The prefix that introduces an integer of `size` data bytes, or 0 for sizes that have none.
UINT8 PrefixFor(UINTN size) {
  switch (size) {
    case 2:
      return aml::kWordPrefix;
    case 4:
      return aml::kDWordPrefix;
    default:
      return 0;
  }
}

}  // namespace

AmlIntegerNameSite AmlIntegerNameFind(const UINT8* table, UINTN length, UINT32 name, UINTN size) {
  if (table == nullptr || length < acpi::kHeaderSize + 1 + 4) return {EFI_NOT_FOUND, 0};
  // p runs over every position where the NameOp at p - 1 and the name at p both lie in
  // the AML that follows the header.
  for (UINTN p = acpi::kHeaderSize + 1; p + 4 <= length; ++p) {
    if (table[p - 1] != aml::kNameOp || !NameAt(table + p, name)) continue;
    const UINTN prefixAt = p + 4;
    const UINT8 prefix = PrefixFor(size);
    if (prefix == 0 || prefixAt >= length || table[prefixAt] != prefix || length - (prefixAt + 1) < size)
      return {EFI_BAD_BUFFER_SIZE, 0};
    return {EFI_SUCCESS, prefixAt + 1};
  }
  return {EFI_NOT_FOUND, 0};
}
