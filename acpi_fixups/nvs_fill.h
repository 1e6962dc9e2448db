// The end-of-DXE fill of the platform NVS block: the fields taken from the hub
// configuration data, further HOBs, the hub's policy blocks, fixed constants and
// hardware registers, in a fixed order.
#pragma once

#include "acpi_fixups/byte_window.h"
#include "support/uefi/uefi.h"

// The hub class and its root ports, as the shared hub-class detection and root-port
// mapping give them.
struct NvsHubView {
  UINT8 hubClass;       // 5, 4 or 255
  UINTN rootPortCount;  // 12, 28 or 0
  EFI_STATUS (*rootPort)(UINTN index, UINT8* device, UINT8* function);
};

// The bytes of each policy block the fill reads; a block that holds fewer counts as absent.
inline constexpr UINTN kAudioConfigBlockBytesUsed = 48;  // the words at 28, 32, 36, 40 and 44
inline constexpr UINTN kMiscConfigBlockBytesUsed = 29;   // byte 28

struct NvsFillSources {
  ByteWindow pchConfig;  // hub configuration data; its bit 0 of word 14968 is set by the fill
  ByteWindow hobC, hobD, hobE;
  ByteWindow audioBlock;  // the policy's audio configuration block
  ByteWindow miscBlock;   // the policy's miscellaneous configuration block
  NvsHubView hub;
};

// Writes the end-of-DXE fields of `block` (the whole 889 bytes) in their order. Reads
// PCI configuration space, memory-mapped registers, CPUID and the ACPI tables; writes
// the configuration registers of 0:20.1 only to reach its register and restores them.
void PlatformNvsFill(const ByteWindow& block, const NvsFillSources& sources);
