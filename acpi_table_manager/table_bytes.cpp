/*
 * Sums table bytes modulo 256 and writes the checksum byte that brings a table's total to zero.
 */
#include "acpi_table_manager/table_bytes.h"

namespace table_bytes {

UINT8 Sum8(const void* bytes, UINTN length) {
  const auto* p = static_cast<const UINT8*>(bytes);
  UINT8 sum = 0;
  for (UINTN i = 0; i < length; ++i) sum = static_cast<UINT8>(sum + p[i]);
  return sum;
}

void ChecksumSet(void* bytes, UINTN checksumOffset, UINTN length) {
  auto* p = static_cast<UINT8*>(bytes);
  // Cleared first so the old checksum does not enter the sum.
  p[checksumOffset] = 0;
  // For example, the other bytes sum to 0x30, giving 0xD0. A sum of 0 gives 0x100, which truncates
  // to 0.
  p[checksumOffset] = static_cast<UINT8>(0x100 - Sum8(p, length));
}

}  // namespace table_bytes
