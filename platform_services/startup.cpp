#include "platform_services/startup.h"

#include "platform_services/aperture_setup.h"
#include "platform_services/boot_health.h"
#include "platform_services/health_wiring.h"
#include "platform_services/memory_prompt.h"
#include "platform_services/platform_state.h"
#include "platform_services/post_code.h"
#include "platform_services/register_snapshot.h"
#include "platform_services/s3_script.h"
#include "platform_services/smbios_records.h"
#include "support/frame/driver_frame.h"
#include "support/lib/events.h"
#include "support/lib/startup_ledger.h"

namespace {

constexpr EFI_GUID kSetupGuid = "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9"_guid;
constexpr UINTN kSetupSize = 4606;
constexpr EFI_GUID kPciExpressTokenSpace = "977C97C1-47E1-4B6B-9669-436699CBE45B"_guid;
constexpr UINTN kPciExpressLengthToken = 0x200001;
constexpr EFI_PHYSICAL_ADDRESS kPciExpressWindow = 0xC0000000;

// The PCI Express configuration window joins the runtime memory map.
void PciExpressWindowRuntime() {
  EFI_PCD_PROTOCOL* pcd = nullptr;
  if (EfiError(gBS->LocateProtocol(&kPiPcdProtocolGuid, nullptr, reinterpret_cast<void**>(&pcd)))) return;
  const UINT32 length = pcd->Get32(&kPciExpressTokenSpace, kPciExpressLengthToken);
  DXE_SERVICES* dxe = gPlatformServices.dxeServices;
  if (dxe == nullptr) return;
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR descriptor{};
  if (EfiError(dxe->GetMemorySpaceDescriptor(kPciExpressWindow, &descriptor))) return;
  (void)dxe->SetMemorySpaceAttributes(kPciExpressWindow, length, descriptor.Attributes | EFI_MEMORY_RUNTIME);
}

}  // namespace

EFI_STATUS PlatformServicesStart(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  PostCode(0x7600);

  // Read for its status only: the routine reports it once everything is registered.
  UINT8 setup[kSetupSize];
  UINTN size = sizeof setup;
  const EFI_STATUS setupStatus = gRT->GetVariable(u"Setup", &kSetupGuid, nullptr, &size, setup);

  void* registration = nullptr;
  LedgerEvent(ProtocolNotifyEventCreate(kPciEnumerationCompleteProtocolGuid, TPL_NOTIFY, ApertureSetup, &registration));

  MemoryPopulationPromptRegister();

  RegisterSnapshotTake();

  S3ScriptRegister();

  MtrrStartupRegistration();

  CacheHandlesClear();
  (void)CacheRecordsPublish();  // each failure only skips its records
  (void)ProcessorRecordsPublish();

  SecurityContextRegistration();

  PciExpressWindowRuntime();

  PostCode(0x767F);
  // The image is unloaded when it reports the failed read: nothing it registered may
  // stay behind. The register snapshot page, the SMBIOS records and the memory-space
  // attributes outlive the driver by design and stay.
  if (EfiError(setupStatus)) {
    LedgerUndo();
    HealthListenerUnregister();
  }
  LedgerClear();
  return setupStatus;
}
