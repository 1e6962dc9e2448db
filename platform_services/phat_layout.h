// Layout of the platform health assessment table ("PHAT") this driver builds, and the
// identifiers of its sources: the firmware version HOBs and information type, the health
// information types asked of every adapter, and the refresh event group.
#pragma once

#include "support/uefi/acpi.h"
#include "support/uefi/firmware_version_hob.h"
#include "support/uefi/guid.h"

inline constexpr UINT32 kSigPhat = acpi::Signature32('P', 'H', 'A', 'T');
inline constexpr UINT32 kSigFpdt = acpi::Signature32('F', 'P', 'D', 'T');

// Table header values besides the signature and the fields copied from the root table.
inline constexpr UINT8 kPhatRevision = 1;
inline constexpr UINT32 kPhatOemRevision = 5;
inline constexpr UINT32 kPhatCreatorId = acpi::Signature32('M', 'S', 'F', 'T');
inline constexpr UINT32 kPhatCreatorRevision = 0x0100000D;

// Common record header: type (2), length (2), revision (1).
inline constexpr UINTN kPhatRecordType = 0;
inline constexpr UINTN kPhatRecordLength = 2;
inline constexpr UINTN kPhatRecordRevision = 4;
inline constexpr UINT16 kPhatVersionRecordType = 0;
inline constexpr UINT16 kPhatHealthRecordType = 1;

// Firmware version data record: header, 3 reserved bytes, element count (4), elements.
inline constexpr UINTN kPhatVersionCount = 8;
inline constexpr UINTN kPhatVersionHeaderSize = 12;
inline constexpr UINTN kPhatVersionElementSize = 28;  // component GUID, version (8), producer ID (4)
static_assert(kPhatVersionElementSize == kVersionElementSize);

// Firmware health data record: header, 2 reserved bytes, healthy flag, device signature,
// device-specific data offset, device-path text, device-specific data.
inline constexpr UINTN kPhatHealthHealthy = 7;
inline constexpr UINTN kPhatHealthSignature = 8;
inline constexpr UINTN kPhatHealthDataOffset = 24;
inline constexpr UINTN kPhatHealthHeaderSize = 28;

// Adapter health information block: healthy flag at 3, device signature at 4..19,
// device-specific data from 28.
inline constexpr UINTN kHealthBlockHealthy = 3;
inline constexpr UINTN kHealthBlockSignature = 4;
inline constexpr UINTN kHealthBlockData = 28;

// Adapter firmware version block: element count (2) at 8, elements from 16.
inline constexpr UINTN kVersionBlockCount = 8;
inline constexpr UINTN kVersionBlockElements = 16;

// One update-time entry appended to the board health record: EFI_TIME and image type.
inline constexpr UINTN kUpdateTimeEntrySize = 32;

inline constexpr EFI_GUID kBoardHealthSignature = "93A41C2F-A09F-E7C2-AC1F-F2488F03EEC3"_guid;
inline constexpr EFI_GUID kHealthInfoTypeList[] = {
    kBoardHealthSignature,
    "A30DFF09-56BF-4622-A9E7-399B0A79E7C7"_guid,
    "46B29808-06F0-4CA0-9F92-5C4967829278"_guid,
    "24721FC5-2760-4391-AA5A-5C0324BE9419"_guid,
};
inline constexpr EFI_GUID kFirmwareVersionInfoType = "3FA018A3-CDAE-A0F9-A01F-E5AA331BBFC3"_guid;
inline constexpr EFI_GUID kPhatRefreshEventGroup = "9D9F8319-31B9-1328-DB8F-698DB215C67C"_guid;
