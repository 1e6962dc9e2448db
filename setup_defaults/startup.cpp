// SetupDefaults start-up: the board-type gate, the board hook protocol and the three
// events that call its operations.
#include "setup_defaults/startup.h"

#include "setup_defaults/board_hooks.h"
#include "setup_defaults/located_protocols.h"
#include "support/frame/driver_frame.h"
#include "support/lib/events.h"

namespace {

constexpr UINTN kTokenBoardType = 287;
constexpr UINT32 kUefi2Revision = 0x20000;

// Calls one slot of the installed board hook protocol, when there is one.
void HookCall(UINTN slot) {
  void* interface = nullptr;
  if (EfiError(gBS->LocateProtocol(&kBoardHooksProtocolGuid, nullptr, &interface)) || interface == nullptr) return;
  const BoardHook hook = static_cast<const BoardHooksProtocol*>(interface)->slot[slot];
  if (hook != nullptr) (void)hook();
}

void EFIAPI PciEnumerationComplete(EFI_EVENT, void*) {
  void* marker = nullptr;
  if (EfiError(gBS->LocateProtocol(&kPciEnumerationCompleteProtocolGuid, nullptr, &marker))) return;
  HookCall(0);  // the event stays open
}

void EFIAPI ReadyToBoot(EFI_EVENT event, void*) {
  gBS->CloseEvent(event);
  HookCall(1);
}

void EFIAPI ExitBootServices(EFI_EVENT event, void*) {
  gBS->CloseEvent(event);
  HookCall(2);
}

}  // namespace

EFI_STATUS SetupDefaultsStart(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  SetupDefaultsProtocolsForget();
  PCD_TOKEN_PROTOCOL* pcd = SetupDefaultsPcd();
  const UINT8 boardType = pcd != nullptr ? pcd->Get8(kTokenBoardType) : 0;
  const BoardHooksProtocol* table = boardType == 1 ? &kBoardHooksType1 : boardType == 5 ? &kBoardHooksType5 : nullptr;
  // Start-up succeeds whatever the installation and event creations return: without the
  // protocol or an event the hooks are simply not called.
  if (table != nullptr) {
    EFI_HANDLE handle = nullptr;
    gBS->InstallProtocolInterface(&handle, &kBoardHooksProtocolGuid, EFI_NATIVE_INTERFACE,
                                  const_cast<BoardHooksProtocol*>(table));
  }

  void* registration = nullptr;
  ProtocolNotifyEventCreate(kPciEnumerationCompleteProtocolGuid, TPL_CALLBACK, PciEnumerationComplete, &registration);
  EFI_EVENT event = nullptr;
  if (gST->Hdr.Revision >= kUefi2Revision)
    gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ReadyToBoot, nullptr, &kEventGroupReadyToBoot, &event);
  gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ExitBootServices, nullptr, &kEventGroupExitBootServices, &event);
  return EFI_SUCCESS;
}
