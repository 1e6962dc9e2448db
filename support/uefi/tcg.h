// The TPM protocols: EFI_TCG2_PROTOCOL (TCG EFI Protocol Specification for TPM 2.0) and
// EFI_TCG_PROTOCOL (TCG EFI Protocol Specification for TPM 1.2). Their event structures
// are packed; offsets are explicit.
#pragma once

#include "support/uefi/guid.h"
#include "support/uefi/status.h"

inline constexpr EFI_GUID kTcg2ProtocolGuid = "607F766C-7455-42BE-930B-E4D76DB2720F"_guid;
inline constexpr EFI_GUID kTcgProtocolGuid = "F541796D-A62E-4954-A775-9584F61B9CDD"_guid;

inline constexpr UINT32 EV_EFI_ACTION = 0x80000007;
inline constexpr UINT32 EV_NO_ACTION = 0x00000003;

// EFI_TCG2_EVENT: Size (4), then the 14-byte header HeaderSize (4), HeaderVersion (2),
// PCRIndex (4), EventType (4), then the event data.
inline constexpr UINTN kTcg2EventSize = 0;
inline constexpr UINTN kTcg2EventHeaderSize = 4;
inline constexpr UINTN kTcg2EventHeaderVersion = 8;
inline constexpr UINTN kTcg2EventPcrIndex = 10;
inline constexpr UINTN kTcg2EventType = 14;
inline constexpr UINTN kTcg2EventData = 18;
inline constexpr UINT32 kTcg2EventHeaderBytes = 14;
inline constexpr UINT16 kTcg2EventHeaderVersion1 = 1;

// EFI_TCG2_BOOT_SERVICE_CAPABILITY is not used; its pointer stays opaque.
struct EFI_TCG2_PROTOCOL {
  EFI_STATUS(EFIAPI* GetCapability)(EFI_TCG2_PROTOCOL* This, VOID* ProtocolCapability);
  EFI_STATUS(EFIAPI* GetEventLog)
  (EFI_TCG2_PROTOCOL* This, UINT32 EventLogFormat, UINT64* EventLogLocation, UINT64* EventLogLastEntry,
   BOOLEAN* EventLogTruncated);
  EFI_STATUS(EFIAPI* HashLogExtendEvent)
  (EFI_TCG2_PROTOCOL* This, UINT64 Flags, UINT64 DataToHash, UINT64 DataToHashLen, VOID* EfiTcgEvent);
  VOID* SubmitCommand;
  VOID* GetActivePcrBanks;
  VOID* SetActivePcrBanks;
  VOID* GetResultOfSetActivePcrBanks;
};
static_assert(sizeof(EFI_TCG2_PROTOCOL) == 56);

// TCG_PCR_EVENT: PCRIndex (4), EventType (4), SHA-1 digest (20), EventSize (4), event.
inline constexpr UINTN kTcgPcrEventPcrIndex = 0;
inline constexpr UINTN kTcgPcrEventType = 4;
inline constexpr UINTN kTcgPcrEventDigest = 8;
inline constexpr UINTN kTcgPcrEventSize = 28;
inline constexpr UINTN kTcgPcrEventData = 32;
inline constexpr UINT32 TCG_ALG_SHA = 4;

struct EFI_TCG_PROTOCOL {
  VOID* StatusCheck;
  VOID* HashAll;
  VOID* LogEvent;
  VOID* PassThroughToTpm;
  EFI_STATUS(EFIAPI* HashLogExtendEvent)
  (EFI_TCG_PROTOCOL* This, UINT64 HashData, UINT64 HashDataLen, UINT32 AlgorithmId, VOID* TcgLogData,
   UINT32* EventNumber, UINT64* EventLogLastEntry);
};
static_assert(sizeof(EFI_TCG_PROTOCOL) == 40);
