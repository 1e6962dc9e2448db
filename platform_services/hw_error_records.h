// Hardware-error record variables ("HwErrRec" and four hexadecimal digits) for the
// unhealthy records of the health table, in the Common Platform Error Record format
// (UEFI specification 2.10, appendix N).
#pragma once

#include "support/uefi/guid.h"
#include "support/uefi/status.h"
#include "support/uefi/tables.h"

inline constexpr UINT32 kHwErrRecAttributes = 15;    // non-volatile, boot-service, runtime, hardware error
inline constexpr UINTN kCperHeaderAndSection = 200;  // record header (128) and one section descriptor (72)

// CPER field offsets used by the record and by the readers of it.
inline constexpr UINTN kCperRecordLength = 20;
inline constexpr UINTN kCperTimeStamp = 24;
inline constexpr UINTN kCperPlatformId = 32;
inline constexpr UINTN kCperCreatorId = 64;
inline constexpr UINTN kCperNotificationType = 80;
inline constexpr UINTN kCperRecordId = 96;
inline constexpr UINTN kCperSectionLength = 132;
inline constexpr UINTN kCperSectionType = 144;
inline constexpr UINTN kCperSectionBody = 200;

inline constexpr EFI_GUID kCperBootErrorNotification = "3D61A466-AB40-409A-A698-F362D464B38F"_guid;

// Which pass runs: at ready-to-boot every unhealthy record except the board's is written
// (and the board record's buffer is prepared); at exit boot services only the board's.
enum class HwErrPassKind { kReadyToBoot, kExitBootServices };

// The 200-byte record template (header and section descriptor without the per-record
// fields) for `time` (from GetTime) and the platform UUID.
void CperTemplateBuild(UINT8* out, const EFI_TIME& time, const EFI_GUID& platformId);

// Writes the hardware-error records for the unhealthy type 1 records of `phat`.
EFI_STATUS HwErrPass(const UINT8* phat, HwErrPassKind kind);

// Deletes the records whose section type is one of the health information types, from
// number 0 up to the first missing number.
EFI_STATUS HwErrStaleRecordsRemove();

// The first number n (from 0) for which "HwErrRec" n does not exist: EFI_NOT_READY
// without the variable services, EFI_OUT_OF_RESOURCES when all 65536 are taken.
EFI_STATUS HwErrNextFreeNumber(UINT16* number);

// The board record's buffer pointer, for the virtual-address change.
void** HwErrBoardBufferPointer();
// Returns the pass state to load time (tests).
void HwErrForget();
