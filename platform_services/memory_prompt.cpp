/*
 * Shows a blocking console prompt about an invalid memory-module population. Registration reads
 * PCD value 541 and, only when it is TRUE, ties a notify event to the boot-phase signal protocol.
 * The notification prints the messages and waits for Y to continue booting or N to shut down.
 */
#include "platform_services/memory_prompt.h"

#include "support/frame/driver_frame.h"
#include "support/lib/startup_ledger.h"
#include "support/uefi/console.h"
#include "support/uefi/platform_protocols.h"

namespace {

constexpr const CHAR16* kMessages[] = {
    u"",
    u"Error...! Invalid DIMM Population.",
    u"Slot 0 can't be populated when Slot 1 is not populated on the same channel",
    u"Press <Y> to Continue. <N> to Shutdown",
};

}  // namespace

void MemoryPopulationPromptRegister() {
  PCD_TOKEN_PROTOCOL* pcd = nullptr;
  if (EfiError(gBS->LocateProtocol(&kPcdTokenProtocolGuid, nullptr, reinterpret_cast<void**>(&pcd)))) return;
  // A failed lookup or a FALSE value skips the prompt without any message.
  if (!pcd->GetBool(kInvalidMemoryPopulationToken)) return;
  EFI_EVENT event = nullptr;
  if (EfiError(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, MemoryPopulationPrompt, nullptr, &event))) return;
  LedgerEvent(event);
  void* registration = nullptr;
  (void)gBS->RegisterProtocolNotify(&kBootPhaseSignalProtocolGuid, event, &registration);
}

VOID EFIAPI MemoryPopulationPrompt(EFI_EVENT event, VOID*) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = gST->ConOut;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in = gST->ConIn;
  // Without both consoles the event stays registered for a later installation.
  if (out == nullptr || in == nullptr) return;
  // The event is closed only once both consoles exist, so the prompt is not shown again on a later
  // signal.
  if (event != nullptr) LedgerEventClose(event);
  for (const CHAR16* message : kMessages) out->OutputString(out, message);
  for (;;) {
    // Polled at this TPL; waiting with WaitForEvent is not allowed above TPL_APPLICATION.
    while (gBS->CheckEvent(in->WaitForKey) != EFI_SUCCESS) {
    }
    EFI_INPUT_KEY key{};
    // A failed read just resumes polling. Keys other than Y or N are ignored, so the loop ends
    // only by continuing or by the shutdown.
    if (EfiError(in->ReadKeyStroke(in, &key))) continue;
    if (key.UnicodeChar == u'Y' || key.UnicodeChar == u'y') return;
    if (key.UnicodeChar == u'N' || key.UnicodeChar == u'n') gRT->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  }
}
