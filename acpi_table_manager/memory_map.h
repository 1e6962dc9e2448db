// A snapshot of the firmware memory map (UEFI 2.10 section 7.2, GetMemoryMap), used to
// check that an address handed over by an earlier boot phase names memory that exists
// and is allocated before a single byte there is read.
#pragma once

#include "support/uefi/uefi.h"

struct MemoryMapView {
  UINT8* map;  // pool; released by MemoryMapRelease
  UINTN size;
  UINTN descriptorSize;
};

EFI_STATUS MemoryMapTake(MemoryMapView* view);
void MemoryMapRelease(MemoryMapView* view);

// Which descriptor types a range may lie in.
using MemoryTypeAccept = bool (*)(UINT32 type);

// True when every byte of [address, address + length) lies in descriptors whose type
// `accept` takes. An empty or wrapping range is never covered.
bool MemoryMapCovers(const MemoryMapView& view, UINT64 address, UINT64 length, MemoryTypeAccept accept);
