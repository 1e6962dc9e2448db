/*
 * Reads the SaSetup variable at start-up and takes two bytes from it: the DMA protection byte, and
 * a downgrade flag set when either controller is present with a security level other than 0 or 5.
 * If DMA protection is 0 or the flag is set, it registers SecurityMeasurementHandler on the
 * end-of-DXE group with those two bytes as its context. The setup buffer is freed on every path
 * once allocated.
 */
#include "platform_services/boot_measurements.h"
#include "platform_services/controller_security.h"
#include "platform_services/health_wiring.h"
#include "support/frame/driver_frame.h"
#include "support/lib/pool.h"
#include "support/lib/startup_ledger.h"

namespace {

constexpr EFI_GUID kSaSetupGuid = "72C5E28C-7783-43A1-8767-FAD73FCCAFA4"_guid;
constexpr UINTN kSaSetupSize = 1400;
constexpr UINTN kSaSetupDmaProtection = 125;

}  // namespace

void SecurityContextRegistration() {
  auto* setup = static_cast<UINT8*>(PoolAllocZeroed(kSaSetupSize));
  if (setup == nullptr) return;
  UINTN size = kSaSetupSize;
  // Any failure, including a variable larger than 1400 bytes (UEFI's buffer-too-small error),
  // registers nothing.
  if (!EfiError(gST->RuntimeServices->GetVariable(u"SaSetup", &kSaSetupGuid, nullptr, &size, setup))) {
    const UINT8 dmaProtection = setup[kSaSetupDmaProtection];
    UINT8 present[2] = {};
    UINT8 downgrade = 0;
    if (ControllerPresentFlags(present) && (present[0] == 1 || present[1] == 1)) {
      const UINT8 level = ControllerSecurityLevel(present);
      // Example: level 3 gives 1, while levels 0 and 5 give 0.
      downgrade = (level != 0 && level != 5) ? 1 : 0;
    }
    if (dmaProtection == 0 || downgrade == 1) {
      auto* context = static_cast<UINT8*>(PoolAlloc(2));
      if (context != nullptr) {
        context[0] = dmaProtection;
        context[1] = downgrade;
        EFI_EVENT event = nullptr;
        if (EfiError(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, SecurityMeasurementHandler, context,
                                        &kEventGroupEndOfDxe, &event))) {
          // The context is freed here only because the event failed; on success the ledger tracks
          // both the event and the context.
          gBS->FreePool(context);
        } else {
          LedgerEvent(event);
          LedgerPool(context);
        }
      }
    }
  }
  gBS->FreePool(setup);
}
