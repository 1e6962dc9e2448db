/*
 * Copies PCI Express configuration bytes through MMIO: first a byte and a 16-bit read to reach
 * 4-byte alignment, then 32-bit reads, then a 16-bit and a byte read for the tail.
 */
#include "support/lib/pci.h"

#include "support/hw/hw.h"

UINTN PciExpressConfigRead(UINT64 address, UINTN count, void* destination) {
  if (destination == nullptr) return 0;
  auto* out = static_cast<UINT8*>(destination);
  UINTN left = count;
  if (left == 0) return count;

  // Example: an address ending in 1 with count 7 reads one byte at 1, 16 bits at 2 and 32 bits at
  // 4.
  if (address & 1) {
    *out = hw::MmioRead8(PciExpressMmioAddress(address));
    address += 1;
    out += 1;
    left -= 1;
  }
  if (left >= 2 && (address & 2)) {
    const UINT16 v = hw::MmioRead16(PciExpressMmioAddress(address));
    __builtin_memcpy(out, &v, 2);
    address += 2;
    out += 2;
    left -= 2;
  }
  while (left >= 4) {
    const UINT32 v = hw::MmioRead32(PciExpressMmioAddress(address));
    __builtin_memcpy(out, &v, 4);
    address += 4;
    out += 4;
    left -= 4;
  }
  if (left >= 2) {
    const UINT16 v = hw::MmioRead16(PciExpressMmioAddress(address));
    __builtin_memcpy(out, &v, 2);
    address += 2;
    out += 2;
    left -= 2;
  }
  if (left == 1) *out = hw::MmioRead8(PciExpressMmioAddress(address));
  return count;
}
