// The register snapshot: 48 mailbox registers copied into an ACPI NVS page whose address
// the platform NVS area carries for the platform's ACPI code.
#pragma once

#include "support/uefi/uefi.h"

inline constexpr UINTN kSnapshotGroups = 8;
inline constexpr UINTN kSnapshotRegistersPerGroup = 6;
inline constexpr UINTN kSnapshotRegisters = kSnapshotGroups * kSnapshotRegistersPerGroup;
inline constexpr UINTN kSnapshotBytes = kSnapshotRegisters * 4;  // 192
inline constexpr UINTN kSnapshotNvsOffset = 2620;                // 0xA3C in the NVS area

// The mailbox register offset of snapshot slot `index` (0-47): 8 groups of 6 consecutive
// registers, 0x30 apart, from 0x1000.
constexpr UINT32 SnapshotRegisterOffset(UINTN index) {
  return static_cast<UINT32>(0x1000 + 0x30 * (index / kSnapshotRegistersPerGroup) +
                             4 * (index % kSnapshotRegistersPerGroup));
}
static_assert(SnapshotRegisterOffset(47) == 0x1164);

// Takes the snapshot when the platform NVS area protocol is there. Any failure leaves the
// NVS field untouched.
void RegisterSnapshotTake();
