#include "support/lib/variables.h"

#include "support/frame/driver_frame.h"
#include "support/lib/pool.h"

EFI_STATUS VariableReadAlloc(const CHAR16* name, const EFI_GUID& vendor, void** buffer) {
  // The runtime services are reached through the system table so that images which do
  // not keep gRT can use this helper too.
  EFI_RUNTIME_SERVICES* rt = gST->RuntimeServices;
  *buffer = nullptr;
  UINTN size = 0;
  EFI_STATUS status = rt->GetVariable(name, &vendor, nullptr, &size, nullptr);
  if (status != EFI_BUFFER_TOO_SMALL) return status;
  *buffer = PoolAlloc(size);
  if (*buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  status = rt->GetVariable(name, &vendor, nullptr, &size, *buffer);
  if (EfiError(status)) {
    gBS->FreePool(*buffer);  // our own block; its status is not examined
    *buffer = nullptr;
    return status;
  }
  return EFI_SUCCESS;
}
