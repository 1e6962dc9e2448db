// A tiny loadable module standing in for a driver image: its calls into the boot
// services come from code outside the test executable, so the core must attribute
// them to the name this module was registered under.
#include "support/uefi/uefi.h"

extern "C" __attribute__((visibility("default"))) EFI_STATUS ProbeAllocatePool(EFI_BOOT_SERVICES* bs, UINTN size,
                                                                               void** buffer) {
  return bs->AllocatePool(EfiBootServicesData, size, buffer);
}

extern "C" __attribute__((visibility("default"))) EFI_STATUS ProbeLocateHandleBuffer(EFI_BOOT_SERVICES* bs,
                                                                                     UINTN* count,
                                                                                     EFI_HANDLE** buffer) {
  return bs->LocateHandleBuffer(AllHandles, nullptr, nullptr, count, buffer);
}

namespace {

int gProbeInterface;
int gProbeNotifications;

void EFIAPI ProbeNotify(EFI_EVENT, void*) { ++gProbeNotifications; }

}  // namespace

// Joins `group` with a notification in this module and installs an interface that
// lives in this module under `protocol`.
extern "C" __attribute__((visibility("default"))) EFI_STATUS ProbeRegister(EFI_BOOT_SERVICES* bs, const EFI_GUID* group,
                                                                           const EFI_GUID* protocol) {
  EFI_EVENT event = nullptr;
  EFI_STATUS status = bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ProbeNotify, nullptr, group, &event);
  if (EfiError(status)) return status;
  EFI_HANDLE handle = nullptr;
  return bs->InstallProtocolInterface(&handle, protocol, EFI_NATIVE_INTERFACE, &gProbeInterface);
}

extern "C" __attribute__((visibility("default"))) int ProbeNotifications() { return gProbeNotifications; }
