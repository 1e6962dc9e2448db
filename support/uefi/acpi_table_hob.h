// The hand-over HOB through which an earlier boot phase passes the ACPI tables it built
// to the DXE table store: a GUID-extension HOB whose payload names the RSDP. The tables
// themselves stay where that phase placed them; only their root is handed over.
#pragma once

#include "support/uefi/guid.h"

inline constexpr EFI_GUID kAcpiTableHobGuid = "9F9A9506-5597-4515-BAB6-8BCDE784BA87"_guid;

// Payload layout (little-endian): revision (1 byte, 1), reserved (1 byte), the payload
// length this revision uses (2 bytes, at least 12), the RSDP's 64-bit address.
inline constexpr UINT8 kAcpiTableHobRevision = 1;
inline constexpr UINTN kAcpiTableHobRevisionOffset = 0;
inline constexpr UINTN kAcpiTableHobLengthOffset = 2;
inline constexpr UINTN kAcpiTableHobRsdpOffset = 4;
inline constexpr UINTN kAcpiTableHobPayloadSize = 12;
