// The six padding values of one hot-plug port and its address key.
#pragma once

#include "support/uefi/base.h"

struct PortPaddingValues {
  UINT8 busCount;                   // bus numbers
  UINT8 ioSizeKiB;                  // KiB
  UINT16 memorySizeMiB;             // MiB
  UINT8 memoryAlignmentBits;        // alignment 2^n
  UINT16 prefetchableSizeMiB;       // MiB
  UINT8 prefetchableAlignmentBits;  // alignment 2^n
};

// What holds before any source is applied.
inline constexpr PortPaddingValues kPortPaddingDefaults = {0, 0, 0, 1, 0, 1};

// Address key: the caller's PCI address (bus 24-31, device 16-23, function 8-15,
// register 0-7) with bit 32 naming root bridge 1.
inline constexpr UINT64 kKeyRootBridgeBit = 1ULL << 32;
constexpr UINT8 KeyRootBridge(UINT64 key) { return static_cast<UINT8>((key >> 32) & 1); }
constexpr UINT8 KeyBus(UINT64 key) { return static_cast<UINT8>(key >> 24); }
constexpr UINT8 KeyDevice(UINT64 key) { return static_cast<UINT8>(key >> 16); }
constexpr UINT8 KeyFunction(UINT64 key) { return static_cast<UINT8>(key >> 8); }
constexpr UINT64 PortKey(UINT64 rootBridge, UINT64 bus, UINT64 device, UINT64 function) {
  return (rootBridge << 32) | (bus << 24) | (device << 16) | (function << 8);
}

// Looks up the values already computed for a port; false when there are none.
using PaddingLookup = bool (*)(UINT64 key, PortPaddingValues* values);
