#include "platform_services/initialise.h"

#include "platform_services/firmware_version.h"
#include "platform_services/health_wiring.h"
#include "platform_services/platform_state.h"
#include "support/frame/driver_frame.h"
#include "support/lib/lookup.h"
#include "support/lib/startup_ledger.h"
#include "support/uefi/platform_protocols.h"
#include "support/uefi/smbios.h"

namespace {

// A ready-made structure must end inside its HOB: a formatted area no longer than the
// payload and a double NUL after it, so Add never reads past the HOB.
bool StructureFits(const HobPayload& hob) {
  if (hob.size < sizeof(EFI_SMBIOS_TABLE_HEADER) + 2) return false;
  const UINTN length = hob.data[1];
  if (length < sizeof(EFI_SMBIOS_TABLE_HEADER)) return false;
  for (UINTN at = length; at + 1 < hob.size; ++at)
    if (hob.data[at] == 0 && hob.data[at + 1] == 0) return true;
  return false;
}

}  // namespace

void SmbiosRecordHobsAdd() {
  EFI_SMBIOS_PROTOCOL* smbios = nullptr;
  if (EfiError(gBS->LocateProtocol(&kSmbiosProtocolGuid, nullptr, reinterpret_cast<void**>(&smbios)))) return;
  HobPayload hob{};
  for (const void* at = HobNextGuid(kSmbiosRecordHobGuid, nullptr, &hob); at != nullptr;
       at = HobNextGuid(kSmbiosRecordHobGuid, at, &hob)) {
    if (!StructureFits(hob)) continue;
    EFI_SMBIOS_HANDLE handle = SMBIOS_HANDLE_PI_RESERVED;
    // The record is the HOB payload itself; Add copies it. Results are not checked.
    (void)smbios->Add(smbios, nullptr, &handle,
                      reinterpret_cast<EFI_SMBIOS_TABLE_HEADER*>(const_cast<UINT8*>(hob.data)));
  }
}

void PlatformServicesInitialise(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  // 1. The S3 save-state interface, for the end-of-DXE script entries.
  if (EfiError(gBS->LocateProtocol(&kS3SaveStateProtocolGuid, nullptr, &gPlatformServices.s3SaveState)))
    gPlatformServices.s3SaveState = nullptr;
  // 2. The firmware-version record builder and its two version readers.
  FirmwareVersionHandlersRegister();
  // 3. Ready-made SMBIOS structures.
  SmbiosRecordHobsAdd();
  // 4. The virtual-address fix-up of the hardware-error record buffer.
  EFI_EVENT event = nullptr;
  (void)gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, HealthVirtualAddressChange, nullptr,
                           &kEventGroupVirtualAddressChange, &event);
  LedgerEvent(event);
  // 5 and 6. The status-code listener and the health table's ready-to-boot handler.
  HealthInitRegistrations();
  // 7. The DXE services table.
  void* table = nullptr;
  if (!EfiError(ConfigTableFind(kDxeServicesTableGuid, &table)))
    gPlatformServices.dxeServices = static_cast<DXE_SERVICES*>(table);
}
