// Boot-time health: the OS-loader start time of every boot averaged in
// "MotherBoardHealth", written into the board's health record of the installed health
// table, and the status-code listener that does it when boot services end.
#pragma once

#include "support/uefi/guid.h"
#include "support/uefi/status_code.h"

inline constexpr EFI_GUID kMotherBoardHealthGuid = "EA1FCAEE-3A77-4BB8-9B98-518E75D29A99"_guid;
inline constexpr UINTN kMotherBoardHealthSize = 16;  // average (8), count (2), 6 bytes kept
inline constexpr UINT32 kMotherBoardHealthAttributes = 7;

// Above this average the 50 % margin would overflow: the record is marked unhealthy.
inline constexpr UINT64 kBoardHealthAverageLimit = 0x051EB851EB851EB8ULL;

struct BootTimeAverage {
  UINT64 average;  // nanoseconds
  UINT16 count;    // boots averaged; wraps from 65535 to 0
};

// Folds boot time `t` into `a`: EFI_INVALID_PARAMETER (and `a` unchanged) when the sum
// would overflow 64 bits.
EFI_STATUS BootTimeAverageAdd(BootTimeAverage* a, UINT64 t);

// Writes the average, `t` and the count into the first board health record of the table
// (`phat`, its Length bytes) and clears its healthy flag when the boot took more than
// one and a half times the average; recomputes the checksum. False when the table holds
// no such record with room for the fields.
bool BoardHealthRecordUpdate(UINT8* phat, const BootTimeAverage& a, UINT64 t);

// The OS loader StartImage start time of the basic boot performance table named by
// `fpdt`; false when the table is missing or too short.
bool BootTimeFromFpdt(const UINT8* fpdt, UINT64* t);

// The listener registered with the report-status-code handler protocol at TPL 31.
EFI_STATUS EFIAPI HealthStatusCodeListener(EFI_STATUS_CODE_TYPE codeType, EFI_STATUS_CODE_VALUE value, UINT32 instance,
                                           EFI_GUID* callerId, EFI_STATUS_CODE_DATA* data);

// Locates the handler protocol, keeps it and registers the listener at TPL 31; nothing
// happens when the protocol is absent.
EFI_STATUS HealthListenerRegister();
// Forgets the kept protocol (tests).
void HealthListenerForget();
// Takes the listener back from the status-code handler protocol (a start-up that fails).
void HealthListenerUnregister();
