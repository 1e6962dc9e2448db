// PCI Express configuration space, memory-mapped at 0xC0000000.
#pragma once

#include "support/uefi/base.h"

inline constexpr UINTN kPciExpressBase = 0xC0000000;

// Configuration address: bus in bits 20-27, device 15-19, function 12-14, register
// 0-11; bit 32 selects the second 256 MB window.
constexpr UINT64 PciExpressAddress(UINT64 bus, UINT64 device, UINT64 function, UINT64 reg) {
  return (bus << 20) | (device << 15) | (function << 12) | reg;
}

// The MMIO address of the configuration byte at `address`.
constexpr UINTN PciExpressMmioAddress(UINT64 address) {
  return kPciExpressBase + (address & 0xFFFFFFFF) + ((address >> 4) & 0x10000000);
}

// Copies `count` bytes with naturally aligned accesses of the largest fitting width.
// Returns the count, or 0 when `destination` is null.
UINTN PciExpressConfigRead(UINT64 address, UINTN count, void* destination);
