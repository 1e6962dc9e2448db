#include "sim/firmware_health/health_platform.h"

#include <cstring>

#include "sim/acpi/pointer_targets.h"
#include "sim/core/image_call.h"
#include "sim/cost/service_failures.h"
#include "sim/firmware_health/firmware_image_layout.h"
#include "support/uefi/acpi.h"
#include "support/uefi/acpi_table_protocol.h"
#include "support/uefi/firmware_performance.h"
#include "support/uefi/guids.h"

namespace sim {

struct HealthPlatform::Adapter {
  EFI_ADAPTER_INFORMATION_PROTOCOL protocol;  // first: the protocol pointer is the adapter's
  HealthPlatform* owner;
  const HealthAdapter* description;
  std::vector<std::uint8_t> path;
};

struct HealthPlatform::Fmp {
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL protocol;  // first, as above
  FirmwareImage image;
};

namespace {

TpmKind KindOf(BoardTpm tpm) {
  switch (tpm) {
    case BoardTpm::kTpm2:
      return TpmKind::kTpm2;
    case BoardTpm::kTpm12:
      return TpmKind::kTpm12;
    case BoardTpm::kNone:
      break;
  }
  return TpmKind::kNone;
}

// Room for one more node header after the longest node length (16 bits).
constexpr std::size_t kDevicePathFollowingZeros = 0x10000 + 4;

void Put(std::uint8_t* p, std::uint64_t v, int width) {
  for (int i = 0; i < width; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint64_t Get(const std::uint8_t* p, int width) {
  std::uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// A basic boot performance table whose first record is the basic boot performance
// record, whole: the one the times are written to. The placement gave it whole pages.
bool TakesBootTimes(std::uint64_t address) {
  const auto* t = reinterpret_cast<const std::uint8_t*>(address);
  return std::memcmp(t, "FBPT", 4) == 0 && Get(t + 4, 4) >= acpi::kFbptSize &&
         Get(t + acpi::kFbptHeaderSize, 2) == acpi::kFbptBasicBootRecordType &&
         t[acpi::kFbptHeaderSize + 2] >= acpi::kFbptSize - acpi::kFbptHeaderSize;
}

}  // namespace

HealthPlatform::HealthPlatform(const Board& board, DxeCore& core, VirtualClock& clock)
    : board_(board), core_(core), clock_(clock) {
  const PlatformHealthDescription& d = board.platform_health;
  tpm_ = std::make_unique<TpmModel>(core, KindOf(d.tpm));
  router_ = std::make_unique<StatusCodeRouter>(core);
  for (const HealthAdapter& a : d.adapters) {
    auto adapter = std::make_unique<Adapter>();
    adapter->protocol = {GetInformation, SetInformation, GetSupportedTypes};
    adapter->owner = this;
    adapter->description = &a;
    // A device path carries no size: a reader can only follow its node lengths and stop
    // at a malformed node. Zeros follow the board's bytes (a node too short, wherever a
    // lying length lands), standing for the memory after a path on a real board, so a boot
    // shows what a driver makes of the path, not where the host allocator put it.
    adapter->path = a.device_path;
    adapter->path.resize(a.device_path.size() + kDevicePathFollowingZeros, 0);
    EFI_HANDLE handle = core.InstallProtocol(nullptr, kAdapterInformationProtocolGuid, &adapter->protocol);
    if (!a.device_path.empty()) core.InstallProtocol(handle, kDevicePathProtocolGuid, adapter->path.data());
    adapters_.push_back(std::move(adapter));
  }
  for (const FirmwareImage& image : d.firmware_images) {
    auto fmp = std::make_unique<Fmp>();
    fmp->protocol = {GetImageInfo, nullptr, nullptr, nullptr, nullptr, nullptr};
    fmp->image = image;
    core.InstallProtocol(nullptr, kFirmwareManagementProtocolGuid, &fmp->protocol);
    fmps_.push_back(std::move(fmp));
  }
  // A handed-over FPDT is the firmware's: the boot's times go into the basic boot
  // performance table it points at, which the earlier phase placed, when that one has
  // the basic boot performance record.
  for (const BoardHob& hob : board.hobs.hobs)
    if (const auto* acpi = std::get_if<AcpiTablesHob>(&hob); acpi != nullptr && acpi->basic_boot_table) {
      fpdt_handed_over_ = true;
      if (*acpi->basic_boot_table != 0 && TakesBootTimes(*acpi->basic_boot_table))
        fbpt_ = reinterpret_cast<std::uint8_t*>(*acpi->basic_boot_table);
      return;
    }
  // The performance table lives in reserved memory below 4 GiB for the operating system.
  const EFI_PHYSICAL_ADDRESS at = core.AllocatePages(EfiReservedMemoryType, 1);
  if (at != 0) {
    fbpt_ = reinterpret_cast<std::uint8_t*>(at);
    const std::vector<std::uint8_t> table = MinimalPointedAt(AcpiPointer::kFpdtBasicBoot);
    std::memcpy(fbpt_, table.data(), table.size());
  }
}

HealthPlatform::~HealthPlatform() = default;

void HealthPlatform::SetFbpt(std::size_t offset, std::uint64_t value) {
  if (fbpt_ != nullptr) Put(fbpt_ + offset, value, 8);
}

void HealthPlatform::ReadyToBoot() {
  auto* table = static_cast<EFI_ACPI_TABLE_PROTOCOL*>(core_.LocateProtocol(kAcpiTableProtocolGuid));
  if (table == nullptr || fbpt_ == nullptr || fpdt_installed_ || fpdt_handed_over_) return;
  // The table and the key the store returns live in firmware memory, where any image
  // can reach them.
  constexpr std::size_t kKeyAt = 56;
  auto* fpdt = static_cast<std::uint8_t*>(core_.AllocatePool(EfiBootServicesData, kKeyAt + sizeof(UINTN)));
  if (fpdt == nullptr) return;
  std::memset(fpdt, 0, kKeyAt + sizeof(UINTN));
  std::memcpy(fpdt, "FPDT", 4);
  Put(fpdt + acpi::kHeaderLength, acpi::kFpdtSize, 4);
  fpdt[acpi::kHeaderRevision] = 1;
  std::memcpy(fpdt + acpi::kHeaderOemId, "BRDSIM", 6);
  std::memcpy(fpdt + acpi::kHeaderOemTableId, "BOARDSIM", 8);
  Put(fpdt + acpi::kHeaderOemRevision, 1, 4);
  std::memcpy(fpdt + acpi::kHeaderCreatorId, "BSIM", 4);
  Put(fpdt + acpi::kHeaderCreatorRevision, 1, 4);
  Put(fpdt + acpi::kFpdtFirstRecord, acpi::kFpdtBasicBootPointerRecordType, 2);
  fpdt[acpi::kFpdtFirstRecord + 2] = 16;
  fpdt[acpi::kFpdtFirstRecord + 3] = 1;
  Put(fpdt + acpi::kFpdtBasicBootPointer, reinterpret_cast<std::uint64_t>(fbpt_), 8);
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < acpi::kFpdtSize; ++i) sum = static_cast<std::uint8_t>(sum + fpdt[i]);
  fpdt[acpi::kHeaderChecksum] = static_cast<std::uint8_t>(0 - sum);
  auto* key = reinterpret_cast<UINTN*>(fpdt + kKeyAt);
  fpdt_installed_ = !EfiError(CallImageNamed("ACPI table protocol InstallAcpiTable (the FPDT)", table->InstallAcpiTable,
                                             table, fpdt, acpi::kFpdtSize, key));
  core_.FreePool(fpdt);
}

void HealthPlatform::LoaderStarted() {
  const std::uint64_t start = board_.platform_health.os_loader_start_ns.value_or(clock_.Nanoseconds());
  SetFbpt(acpi::kFbptOsLoaderLoadImageStart, start);
  SetFbpt(acpi::kFbptOsLoaderStartImageStart, start);
}

void HealthPlatform::ExitBootServicesEntry() {
  SetFbpt(acpi::kFbptExitBootServicesEntry, clock_.Nanoseconds());
  router_->Report(EFI_PROGRESS_CODE, kStatusCodeExitBootServices);
}

void HealthPlatform::ExitBootServicesExit() { SetFbpt(acpi::kFbptExitBootServicesExit, clock_.Nanoseconds()); }

EFI_STATUS EFIAPI HealthPlatform::GetInformation(EFI_ADAPTER_INFORMATION_PROTOCOL* self, const EFI_GUID* type,
                                                 VOID** block, UINTN* size) {
  ServiceScope service;
  if (EFI_STATUS failed;
      ServiceFailures::Fail("AdapterInformation.GetInformation", __builtin_return_address(0), &failed))
    return failed;
  if (type == nullptr || block == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
  auto* a = reinterpret_cast<Adapter*>(self);
  for (const AdapterInformationBlock& b : a->description->blocks) {
    if (!(b.type == *type)) continue;
    void* copy = nullptr;
    const EFI_STATUS s = a->owner->core_.BootServices()->AllocatePool(EfiBootServicesData, b.bytes.size(), &copy);
    if (EfiError(s)) return EFI_OUT_OF_RESOURCES;
    if (!b.bytes.empty()) std::memcpy(copy, b.bytes.data(), b.bytes.size());
    *block = copy;
    *size = b.bytes.size();
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI HealthPlatform::SetInformation(EFI_ADAPTER_INFORMATION_PROTOCOL*, const EFI_GUID*, const VOID*,
                                                 UINTN) {
  return EFI_WRITE_PROTECTED;  // the board's devices report; they take no settings
}

EFI_STATUS EFIAPI HealthPlatform::GetSupportedTypes(EFI_ADAPTER_INFORMATION_PROTOCOL* self, EFI_GUID** types,
                                                    UINTN* count) {
  ServiceScope service;
  if (EFI_STATUS failed;
      ServiceFailures::Fail("AdapterInformation.GetSupportedTypes", __builtin_return_address(0), &failed))
    return failed;
  if (types == nullptr || count == nullptr) return EFI_INVALID_PARAMETER;
  auto* a = reinterpret_cast<Adapter*>(self);
  const auto& blocks = a->description->blocks;
  void* list = nullptr;
  if (EfiError(a->owner->core_.BootServices()->AllocatePool(EfiBootServicesData, sizeof(EFI_GUID) * (blocks.size() + 1),
                                                            &list)))
    return EFI_OUT_OF_RESOURCES;
  auto* guids = static_cast<EFI_GUID*>(list);
  for (std::size_t i = 0; i < blocks.size(); ++i) guids[i] = blocks[i].type;
  *types = guids;
  *count = blocks.size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HealthPlatform::GetImageInfo(EFI_FIRMWARE_MANAGEMENT_PROTOCOL* self, UINTN* size, VOID* info,
                                               UINT32* version, UINT8* count, UINTN* descriptorSize, UINT32*,
                                               CHAR16** packageName) {
  ServiceScope service;
  if (EFI_STATUS failed; ServiceFailures::Fail("FirmwareManagement.GetImageInfo", __builtin_return_address(0), &failed))
    return failed;
  if (size == nullptr) return EFI_INVALID_PARAMETER;
  auto* f = reinterpret_cast<Fmp*>(self);
  const UINTN need = sizeof(FirmwareImageDescriptor) * f->image.descriptors;
  if (*size < need) {
    *size = need;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (info == nullptr || version == nullptr || count == nullptr || descriptorSize == nullptr)
    return EFI_INVALID_PARAMETER;
  auto* bytes = static_cast<std::uint8_t*>(info);
  for (std::uint32_t i = 0; i < f->image.descriptors; ++i) {
    FirmwareImageDescriptor d{};
    d.ImageIndex = static_cast<std::uint8_t>(i + 1);
    d.ImageTypeId = f->image.image_type;
    std::memcpy(bytes + i * sizeof d, &d, sizeof d);  // the caller's buffer need not be aligned
  }
  *size = need;
  *version = kFirmwareImageDescriptorVersion;
  *count = static_cast<UINT8>(f->image.descriptors);
  *descriptorSize = sizeof(FirmwareImageDescriptor);
  if (packageName != nullptr) *packageName = nullptr;
  return EFI_SUCCESS;
}

}  // namespace sim
