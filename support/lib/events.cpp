/*
 * Wraps boot-service event creation: one helper ties an event to protocol installations and fires
 * it once, the other joins the ready-to-boot event group.
 */
#include "support/lib/events.h"

#include "support/frame/driver_frame.h"

namespace {

// Stands in for a null notify, since a notify-signal event needs a function to call.
void EFIAPI EmptyNotify(EFI_EVENT, void*) {}

}  // namespace

EFI_EVENT ProtocolNotifyEventCreate(const EFI_GUID& protocol, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notify,
                                    void** registration) {
  EFI_EVENT event = nullptr;
  (void)gBS->CreateEvent(EVT_NOTIFY_SIGNAL, notifyTpl, notify, nullptr, &event);
  (void)gBS->RegisterProtocolNotify(&protocol, event, registration);
  (void)gBS->SignalEvent(event);
  return event;
}

EFI_STATUS ReadyToBootEventCreate(EFI_EVENT_NOTIFY notify, EFI_EVENT* event) {
  return gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, notify != nullptr ? notify : EmptyNotify, nullptr,
                            &kEventGroupReadyToBoot, event);
}
