/*
 * Joins the health handlers to firmware events. Each ready-to-boot event is created only on a 2.0
 * or later system table and is recorded in the start-up ledger. The virtual-address handler
 * converts the board record buffer pointer in place.
 */
#include "platform_services/health_wiring.h"

#include "platform_services/boot_health.h"
#include "platform_services/hw_error_records.h"
#include "platform_services/mtrr_ready_to_boot.h"
#include "platform_services/phat_builder.h"
#include "support/frame/driver_frame.h"
#include "support/lib/events.h"
#include "support/lib/startup_ledger.h"

namespace {

constexpr UINT32 kUefi20 = 0x00020000;

bool Uefi20OrLater() { return gST->Hdr.Revision >= kUefi20; }

}  // namespace

void HealthInitRegistrations() {
  (void)HealthListenerRegister();  // without the handler protocol there is no listener
  if (Uefi20OrLater()) {
    EFI_EVENT event = nullptr;
    (void)ReadyToBootEventCreate(PhatReadyToBootHandler, &event);
    LedgerEvent(event);
  }
}

void MtrrStartupRegistration() {
  if (!Uefi20OrLater()) return;
  EFI_EVENT event = nullptr;
  (void)ReadyToBootEventCreate(MtrrReadyToBootHandler, &event);
  LedgerEvent(event);
}

void EFIAPI HealthVirtualAddressChange(EFI_EVENT, void*) {
  (void)gST->RuntimeServices->ConvertPointer(0, HwErrBoardBufferPointer());
}
