#include "hot_plug_padding/startup.h"

#include "hot_plug_padding/hot_plug_protocol.h"
#include "hot_plug_padding/location_list.h"
#include "hot_plug_padding/platform_inputs.h"
#include "support/frame/driver_frame.h"
#include "support/lib/pool.h"

EFI_STATUS HotPlugPaddingStart(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  UINTN extraSize = 0;
  const UINT8* extra = HobPayloadFind(kExtraHotPlugPortHobGuid, 0, &extraSize);
  PaddingTablesClear();

  // A failed start-up frees the device paths the list holds: the image is unloaded.
  EFI_STATUS status = LocationListBuild(extra, extraSize);
  if (EfiError(status)) {
    LocationListFree();
    return status;
  }

  auto* instance = static_cast<HotPlugInitInstance*>(PoolAlloc(sizeof(HotPlugInitInstance)));
  if (instance == nullptr) {
    LocationListFree();
    return EFI_OUT_OF_RESOURCES;
  }
  instance->signature = kHotPlugInitSignature;
  instance->handle = nullptr;
  instance->protocol = {HotPlugGetRootHpcList, HotPlugInitializeRootHpc, HotPlugGetResourcePadding};
  // The status of the installation is not examined: the image stays either way.
  gBS->InstallProtocolInterface(&instance->handle, &kPciHotPlugInitProtocolGuid, EFI_NATIVE_INTERFACE,
                                &instance->protocol);
  return EFI_SUCCESS;
}
