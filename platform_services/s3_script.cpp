#include "platform_services/s3_script.h"

#include "platform_services/platform_state.h"
#include "support/frame/driver_frame.h"
#include "support/hw/hw.h"
#include "support/lib/startup_ledger.h"
#include "support/uefi/guids.h"
#include "support/uefi/s3_save_state.h"

void S3ScriptRegister() {
  (void)gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, S3ScriptEntries, nullptr, &kEventGroupEndOfDxe,
                           &gPlatformServices.endOfDxeEvent);
  LedgerEvent(gPlatformServices.endOfDxeEvent);
}

VOID EFIAPI S3ScriptEntries(EFI_EVENT event, VOID*) {
  // The handler's own event: the shared handle may already name a later end-of-DXE
  // registration, which must still run.
  LedgerEventClose(event);
  if (gPlatformServices.s3ScriptDone != 0) return;
  auto* s3 = static_cast<EFI_S3_SAVE_STATE_PROTOCOL*>(gPlatformServices.s3SaveState);
  if (s3 == nullptr) return;  // no save-state service was found during initialisation
  const UINT32 control = hw::IoRead32(kS3ControlPort) & ~kS3ControlClearMask;
  (void)s3->Write(s3, EFI_BOOT_SCRIPT_IO_WRITE_OPCODE, EfiBootScriptWidthUint32, UINT64{kS3ControlPort}, UINTN{1},
                  &control);
  const UINT16 status = kS3StatusValue;
  (void)s3->Write(s3, EFI_BOOT_SCRIPT_IO_WRITE_OPCODE, EfiBootScriptWidthUint16, UINT64{kS3StatusPort}, UINTN{1},
                  &status);
  gPlatformServices.s3ScriptDone = 1;
}
