// The graphics aperture made write-combining once PCI enumeration is complete.
#pragma once

#include "support/uefi/uefi.h"

inline constexpr UINTN kGraphicsConfig = 0xC0010000;          // bus 0, device 2, function 0
inline constexpr UINT64 kApertureUnit = 0x08000000;           // 128 MiB per step of the size field
inline constexpr UINT64 kApertureLargeLength = 0x2000000000;  // 128 GiB
inline constexpr UINT64 kFourGiB = 0x100000000;

// The aperture length from the register at configuration offset 0x60: (bits 20-16 + 1)
// steps of 128 MiB, in 32 bits, so the field value 31 gives 0.
constexpr UINT32 ApertureLength(UINT32 register60) {
  return static_cast<UINT32>((((register60 >> 16) & 0x1F) + 1) * static_cast<UINT32>(kApertureUnit));
}

// Notification on the PCI enumeration-complete protocol (TPL_NOTIFY).
VOID EFIAPI ApertureSetup(EFI_EVENT event, VOID* context);
