#include "acpi_fixups/startup.h"

#include "acpi_fixups/byte_window.h"
#include "acpi_fixups/fixup_guids.h"
#include "acpi_fixups/nvs_fill.h"
#include "acpi_fixups/nvs_startup_copy.h"
#include "acpi_fixups/platform_nvs_block.h"
#include "acpi_fixups/resume_script.h"
#include "acpi_fixups/serial_io.h"
#include "aml_name_patcher/dsdt_integer_name_patch.h"
#include "hot_plug_padding/config_block.h"
#include "hot_plug_padding/root_port_map.h"
#include "support/frame/driver_frame.h"
#include "support/hw/hw.h"
#include "support/lib/events.h"
#include "support/lib/mem.h"
#include "support/lib/startup_ledger.h"

namespace {

constexpr EFI_PHYSICAL_ADDRESS kBelow4GiB = 0xFFFFFFFF;
constexpr UINT32 kRevision2 = 0x20000;  // events 3 and 5 need a system table of UEFI 2.0 or later
constexpr UINT32 kPnvb = AmlName32("PNVB");
constexpr UINT32 kPnvl = AmlName32("PNVL");

// The hub configuration data, taken at start-up; absent when the HOB is missing.
ByteWindow gPchConfig;
// The block's address. PlatformNvsBlockProtocol's interface is this variable, so a
// consumer reads the address from the interface's first 64 bits.
UINT64 gPlatformNvsBlock = 0;
// Read from ResumePortProtocol when PCI enumeration completes; cleared at ready-to-boot.
UINT16 gResumePort = 0;
void* gPciEnumerationRegistration = nullptr;

ByteWindow Block() {
  return ByteWindow{reinterpret_cast<UINT8*>(static_cast<UINTN>(gPlatformNvsBlock)), kPlatformNvsBlockSize};
}

// The save-state service, located again while it is missing.
const EFI_S3_SAVE_STATE_PROTOCOL* SaveState() {
  if (gS3SaveState == nullptr) {
    void* interface = nullptr;
    if (!EfiError(gBS->LocateProtocol(&kS3SaveStateProtocolGuid, nullptr, &interface)))
      gS3SaveState = static_cast<EFI_S3_SAVE_STATE_PROTOCOL*>(interface);
  }
  return gS3SaveState;
}

// A configuration block of the hub's policy, bounded by its size as the lookup clips it;
// absent when the policy or the block is missing or holds fewer than `bytesUsed` bytes.
ByteWindow PolicyBlock(const EFI_GUID& block, UINTN bytesUsed) {
  void* policy = nullptr;
  if (EfiError(gBS->LocateProtocol(&kControllerPolicyProtocolGuid, nullptr, &policy)) || policy == nullptr) return {};
  void* found = nullptr;
  UINTN size = 0;
  if (EfiError(ConfigBlockFind(policy, block, &found, &size)) || found == nullptr || size < bytesUsed) return {};
  return ByteWindow{static_cast<UINT8*>(found), size};
}

SerialIoPlatform SerialIo() { return SerialIoPlatformRead(HubClassGet().hubClass); }

void EFIAPI OnEndOfDxe(EFI_EVENT event, void*) {
  LedgerEventClose(event);
  const HubClassInfo hub = HubClassGet();
  NvsFillSources sources{};
  sources.pchConfig = gPchConfig;
  sources.hobC = GuidHobData(kNvsSourceHobCGuid);
  sources.hobD = GuidHobData(kNvsSourceHobDGuid);
  sources.hobE = GuidHobData(kNvsSourceHobEGuid);
  sources.audioBlock = PolicyBlock(kAudioConfigBlockGuid, kAudioConfigBlockBytesUsed);
  sources.miscBlock = PolicyBlock(kMiscConfigBlockGuid, kMiscConfigBlockBytesUsed);
  sources.hub = NvsHubView{hub.hubClass, hub.rootPortCount, RootPortDeviceFunction};
  PlatformNvsFill(Block(), sources);

  // The names' statuses are not examined: a failed patch leaves the DSDT as it was and
  // the block filled.
  const UINT32 address = static_cast<UINT32>(gPlatformNvsBlock);
  const UINT16 length = kPlatformNvsBlockSize;
  DsdtIntegerNamePatch(kPnvb, &address, sizeof address);
  DsdtIntegerNamePatch(kPnvl, &length, sizeof length);
}

void EFIAPI OnPciEnumerationComplete(EFI_EVENT event, void*) {
  void* done = nullptr;
  if (EfiError(gBS->LocateProtocol(&kPciEnumerationCompleteProtocolGuid, nullptr, &done))) return;
  LedgerEventClose(event);
  const EFI_S3_SAVE_STATE_PROTOCOL* s3 = SaveState();
  PowerManagementEntriesAdd(s3, gPchConfig);
  gResumePort = ResumePortEntryAdd(s3);
  ResumeSmiEntryAdd(s3);
  // Without the hub configuration no controller is known to be enabled.
  if (gPchConfig.Present()) SerialIoResumeEntriesAdd(s3, SerialIo(), gPchConfig);
}

void EFIAPI OnReadyToBoot(EFI_EVENT event, void*) {
  LedgerEventClose(event);
  if (gResumePort != 0) hw::IoWrite32(gResumePort, 0);
}

// Registers only: no memory is allocated and no boot service but CloseEvent is called.
void PowerDown() {
  if (gPchConfig.Present()) SerialIoPowerDown(SerialIo(), gPchConfig);
}

void EFIAPI OnExitBootServices(EFI_EVENT, void*) { PowerDown(); }

void EFIAPI OnLegacyBoot(EFI_EVENT event, void*) {
  LedgerEventClose(event);
  PowerDown();
}

// The block: ACPI NVS memory below 4 GiB, because PNVB holds 32 bits of its address.
// A whole page serves it; its first 889 bytes are the block.
EFI_STATUS BlockAllocate() {
  EFI_PHYSICAL_ADDRESS page = kBelow4GiB;
  const EFI_STATUS status = gBS->AllocatePages(AllocateMaxAddress, EfiACPIMemoryNVS, 1, &page);
  if (EfiError(status)) return status;
  if (page + kPlatformNvsBlockSize - 1 > kBelow4GiB) {  // a provider that ignored the ceiling
    gBS->FreePages(page, 1);
    return EFI_OUT_OF_RESOURCES;
  }
  MemZero(reinterpret_cast<void*>(static_cast<UINTN>(page)), kPlatformNvsBlockSize);
  gPlatformNvsBlock = page;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS AcpiFixupsStart(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable) {
  gPchConfig = GuidHobData(kPchConfigHobGuid);
  if (EfiError(BlockAllocate())) return EFI_OUT_OF_RESOURCES;  // every handler writes or needs the block

  // Statuses of the installation and of the event services are not examined, except
  // that of the end-of-DXE event, which becomes the image's status.
  EFI_HANDLE handle = imageHandle;
  gBS->InstallMultipleProtocolInterfaces(&handle, &kPlatformNvsBlockProtocolGuid, &gPlatformNvsBlock, nullptr);

  PlatformNvsStartupCopy(Block(), GuidHobData(kNvsSourceHobAGuid), GuidHobData(kNvsSourceHobBGuid));

  EFI_EVENT endOfDxe = nullptr;
  const EFI_STATUS status =
      gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnEndOfDxe, nullptr, &kEventGroupEndOfDxe, &endOfDxe);
  LedgerEvent(ProtocolNotifyEventCreate(kPciEnumerationCompleteProtocolGuid, TPL_CALLBACK, OnPciEnumerationComplete,
                                        &gPciEnumerationRegistration));
  const bool revision2 = systemTable->Hdr.Revision >= kRevision2;
  EFI_EVENT event = nullptr;
  if (revision2) {
    event = nullptr;
    gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnReadyToBoot, nullptr, &kEventGroupReadyToBoot, &event);
    LedgerEvent(event);
  }
  event = nullptr;
  gBS->CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, OnExitBootServices, nullptr, &event);
  LedgerEvent(event);
  if (revision2) {
    event = nullptr;
    gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnLegacyBoot, nullptr, &kEventGroupLegacyBoot, &event);
    LedgerEvent(event);
  }

  if (EfiError(status)) {
    // The image is unloaded when it reports the failure: its events close, its protocol
    // (whose interface is this image's variable) leaves and the block is freed, since
    // nothing has pointed the operating system at it yet.
    LedgerUndo();
    gBS->UninstallMultipleProtocolInterfaces(handle, &kPlatformNvsBlockProtocolGuid, &gPlatformNvsBlock, nullptr);
    gBS->FreePages(gPlatformNvsBlock, 1);
    gPlatformNvsBlock = 0;
    return status;
  }
  LedgerClear();
  SerialIoUartPathsInstall(gPchConfig);
  return status;
}
