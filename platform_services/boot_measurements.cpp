/*
 * Logs fixed action strings as EV_EFI_ACTION events in PCR 7. MeasureAction first builds the event
 * in a static buffer for the TPM 2.0 protocol. When that protocol is missing or fails, or the text
 * exceeds 1024 bytes, it builds the TPM 1.2 event in a second buffer and returns that protocol's
 * status. The end-of-DXE handler measures one string per flag in its two-byte context, then frees
 * the context and closes its event.
 */
#include "platform_services/boot_measurements.h"

#include "platform_services/le_bytes.h"
#include "support/frame/driver_frame.h"
#include "support/lib/mem.h"
#include "support/lib/startup_ledger.h"
#include "support/uefi/tcg.h"

namespace {

// One event record, built in place for each measurement.
UINT8 gTcg2Event[kTcg2EventData + kMeasureEventDataMax];
UINT8 gTcgEvent[kTcgPcrEventData + kMeasureEventDataMax];

void Measure(const char* text, UINTN n) {
  (void)MeasureAction(reinterpret_cast<const UINT8*>(text), n, reinterpret_cast<const UINT8*>(text), n);
}

}  // namespace

EFI_STATUS MeasureAction(const UINT8* text, UINTN n, const UINT8* data, UINTN dataLength) {
  EFI_TCG2_PROTOCOL* tcg2 = nullptr;
  EFI_STATUS status = gBS->LocateProtocol(&kTcg2ProtocolGuid, nullptr, reinterpret_cast<void**>(&tcg2));
  if (!EfiError(status) && tcg2 != nullptr && n <= kMeasureEventDataMax) {
    // The size covers header and text: 18 + 23 = 41 bytes for the DMA string.
    LeStore32(gTcg2Event + kTcg2EventSize, static_cast<UINT32>(n + kTcg2EventData));
    LeStore32(gTcg2Event + kTcg2EventHeaderSize, kTcg2EventHeaderBytes);
    LeStore16(gTcg2Event + kTcg2EventHeaderVersion, kTcg2EventHeaderVersion1);
    LeStore32(gTcg2Event + kTcg2EventPcrIndex, kMeasurePcr);
    LeStore32(gTcg2Event + kTcg2EventType, EV_EFI_ACTION);
    MemMove(gTcg2Event + kTcg2EventData, text, n);
    status = tcg2->HashLogExtendEvent(tcg2, 0, reinterpret_cast<UINT64>(data), dataLength, gTcg2Event);
    if (!EfiError(status)) return status;
  }
  EFI_TCG_PROTOCOL* tcg = nullptr;
  const EFI_STATUS located = gBS->LocateProtocol(&kTcgProtocolGuid, nullptr, reinterpret_cast<void**>(&tcg));
  if (EfiError(located) || tcg == nullptr) return EfiError(located) ? located : EFI_NOT_FOUND;
  LeStore32(gTcgEvent + kTcgPcrEventPcrIndex, kMeasurePcr);
  LeStore32(gTcgEvent + kTcgPcrEventType, EV_EFI_ACTION);
  LeStore32(gTcgEvent + kTcgPcrEventSize, static_cast<UINT32>(n));
  // The head is filled before this check, so an oversize text gives EFI_BUFFER_TOO_SMALL only when
  // the TPM 1.2 protocol exists, and EFI_NOT_FOUND otherwise.
  if (n > kMeasureEventDataMax) return EFI_BUFFER_TOO_SMALL;
  MemMove(gTcgEvent + kTcgPcrEventData, text, n);
  UINT32 eventNumber = 0;
  UINT64 lastEntry = 0;
  return tcg->HashLogExtendEvent(tcg, reinterpret_cast<UINT64>(data), dataLength, TCG_ALG_SHA, gTcgEvent, &eventNumber,
                                 &lastEntry);
}

void EFIAPI SecurityMeasurementHandler(EFI_EVENT event, void* context) {
  if (context == nullptr) return;
  const auto* security = static_cast<const UINT8*>(context);
  // sizeof - 1 leaves out the terminator; the DMA event, when due, always comes before the
  // downgrade event.
  if (security[0] == 0) Measure(kDmaProtectionDisabledEvent, sizeof(kDmaProtectionDisabledEvent) - 1);
  if (security[1] == 1) Measure(kSecurityLevelDowngradedEvent, sizeof(kSecurityLevelDowngradedEvent) - 1);
  gBS->FreePool(context);
  // Closed so that a second signal of the group cannot reach the freed context.
  LedgerEventClose(event);  // status not examined
}
