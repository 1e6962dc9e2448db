// The search for a function's PCI Express capability (ID 0x10) in its capability list.
// The list is outside data: the walk is bounded, so a list whose pointers loop ends.
#pragma once

#include "support/uefi/base.h"

// Reads one byte of the configuration space of the function being examined.
struct ConfigByteReader {
  UINT8 (*read)(const void* context, UINT16 offset);
  const void* context;
};

inline constexpr UINT8 kPcieCapabilityId = 0x10;
// A 256-byte space holds at most this many dword-aligned capabilities above the header.
inline constexpr UINTN kCapabilityWalkLimit = 48;

// The offset of the PCI Express capability, or 0 when there is none.
UINT8 PcieCapabilityFind(const ConfigByteReader& reader);
