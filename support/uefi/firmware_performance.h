// Firmware performance data table ("FPDT", ACPI specification 6.5, section 5.2.24) and
// the firmware basic boot performance table it points at.
#pragma once

#include "support/uefi/base.h"

namespace acpi {

// FPDT: the 36-byte header, then performance records; the first is the basic boot
// performance table pointer record: type 0 (2), length 16 (1), revision 1 (1),
// reserved (4), the table's address (8).
inline constexpr UINTN kFpdtFirstRecord = 36;
inline constexpr UINTN kFpdtBasicBootPointer = 44;
inline constexpr UINTN kFpdtSize = 52;
inline constexpr UINT16 kFpdtBasicBootPointerRecordType = 0;

// Firmware basic boot performance table: "FBPT" (4), length (4), then the basic boot
// performance record: type 2 (2), length 48 (1), revision 2 (1), reserved (4), reset end,
// OS loader LoadImage start, OS loader StartImage start, ExitBootServices entry and exit
// (8 each, nanoseconds).
inline constexpr UINTN kFbptHeaderSize = 8;
inline constexpr UINTN kFbptResetEnd = 16;
inline constexpr UINTN kFbptOsLoaderLoadImageStart = 24;
inline constexpr UINTN kFbptOsLoaderStartImageStart = 32;
inline constexpr UINTN kFbptExitBootServicesEntry = 40;
inline constexpr UINTN kFbptExitBootServicesExit = 48;
inline constexpr UINTN kFbptSize = 56;
inline constexpr UINT16 kFbptBasicBootRecordType = 2;

}  // namespace acpi
