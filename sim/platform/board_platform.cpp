/*
 * Builds, from a board description, the firmware services and devices that surround the drivers.
 * The constructor first maps the behavioural MMIO devices onto the machine. It then installs,
 * through the DXE core, the SMBIOS and CPU arch protocols, an optional text console, the NVS area,
 * the graphics-version interface, the firmware driver images and the PXE marker. Each interface
 * block comes from PoolZeroed, which records it in pool_ so the destructor can free them all. The
 * machine owns the devices while the class keeps raw pointers to them, and the owner later calls
 * SignalBootPhase and PublishSmbios.
 */
#include "sim/platform/board_platform.h"

#include <algorithm>
#include <cstring>

#include "sim/smbios/platform_records.h"
#include "support/uefi/console.h"
#include "support/uefi/smbios.h"

namespace sim {

namespace {

constexpr std::uint8_t kPhyBus = 0, kPhyDevice = 31, kPhyFunction = 6;
// Clears the low 17 bits (0x1FFFF is 128 KiB minus one), dropping the BAR's flag bits. For
// example, 0xFE020004 becomes a window at 0xFE020000.
constexpr std::uint64_t kPhyBarMask = ~0x1FFFFull;  // the window is 128 KiB
constexpr std::uint16_t kPlatformSmbiosHandles = 0x0100;

// The processor's physical address width from the board's CPUID leaf 0x80000008.
std::uint32_t PhysicalAddressBits(const Board& board) {
  // Reads only the first processor's entries, so the board must list at least one processor. It
  // falls back to 36 bits when leaf 0x80000008 is absent or reports zero.
  for (const CpuidEntry& e : board.processors.front().cpuid)
    if (e.leaf == 0x80000008 && (e.eax & 0xFF) != 0) return e.eax & 0xFF;
  return 36;
}

// The 32-bit BAR at offset 0x10 of a board PCI function, from its initial contents.
std::optional<std::uint32_t> BoardBar0(const Board& board, std::uint8_t bus, std::uint8_t device,
                                       std::uint8_t function) {
  // Only the first matching function counts. Its sparse initial config is applied over a zeroed 4
  // KiB space, and bytes 0x10 to 0x13 are read little-endian.
  for (const PciDevice& d : board.pci_devices) {
    if (d.bus != bus || d.device != device || d.function != function) continue;
    std::array<std::uint8_t, 4096> space{};
    ApplySparse(d.config, space);
    return static_cast<std::uint32_t>(space[0x10] | space[0x11] << 8 | space[0x12] << 16 | space[0x13] << 24);
  }
  return std::nullopt;
}

}  // namespace

BoardPlatform::BoardPlatform(const Board& board, DxeCore& core, Machine& machine) : core_(core), machine_(machine) {
  const PlatformDescription& p = board.platform;
  AddDevices(board);

  // The SMBIOS protocol is installed now so drivers can add records. The description and slots are
  // kept for PublishSmbios, which adds the platform's own records later.
  smbios_ = std::make_unique<SmbiosTable>(core_, p.smbios_major, p.smbios_minor);
  smbios_description_ = p.smbios;
  smbios_slots_ = SlotsOf(board);
  core_.InstallProtocol(nullptr, kSmbiosProtocolGuid, smbios_->Protocol());

  cpu_ = std::make_unique<CpuArchModel>(machine_, PhysicalAddressBits(board));
  core_.InstallProtocol(nullptr, kCpuArchProtocolGuid, cpu_->Protocol());

  // The same output handle and interface are passed twice, once as standard output and once as
  // standard error. A direction the board lacks gets null for both its handle and its interface.
  if (p.console.input || p.console.output) {
    console_ = std::make_unique<TextConsole>(core_, p.console.keys);
    EFI_HANDLE in =
        p.console.input ? core_.InstallProtocol(nullptr, kSimpleTextInProtocolGuid, console_->In()) : nullptr;
    EFI_HANDLE out =
        p.console.output ? core_.InstallProtocol(nullptr, kSimpleTextOutProtocolGuid, console_->Out()) : nullptr;
    core_.SetConsoles(in, p.console.input ? console_->In() : nullptr, out, p.console.output ? console_->Out() : nullptr,
                      out, p.console.output ? console_->Out() : nullptr);
  }

  // The platform's ACPI NVS area, one page below 4 GiB, named by the NVS area protocol.
  const EFI_PHYSICAL_ADDRESS area = core_.AllocatePages(EfiACPIMemoryNVS, EfiSizeToPages(kPlatformNvsAreaSize));
  // An allocation that returns 0 leaves nvs_area_ null and installs no NVS protocol.
  if (area != 0) {
    nvs_area_ = reinterpret_cast<std::uint8_t*>(area);
    std::memset(nvs_area_, 0, kPlatformNvsAreaSize);
    auto* nvs = static_cast<PLATFORM_NVS_AREA_PROTOCOL*>(PoolZeroed(sizeof(PLATFORM_NVS_AREA_PROTOCOL)));
    if (nvs != nullptr) {
      nvs->Area = nvs_area_;
      core_.InstallProtocol(nullptr, kPlatformNvsAreaProtocolGuid, nvs);
    }
  }

  if (p.graphics_version) {
    // iface is the first member of GraphicsVersion, which lets GraphicsGetVersion cast the
    // protocol pointer back to the whole block.
    auto* g = static_cast<GraphicsVersion*>(PoolZeroed(sizeof(GraphicsVersion)));
    if (g != nullptr) {
      g->iface.Reserved = GraphicsReserved;
      g->iface.GetVersion = GraphicsGetVersion;
      g->text = PoolText(*p.graphics_version);
      core_.InstallProtocol(nullptr, kGraphicsVersionProtocolGuid, &g->iface);
    }
  }
  for (const FirmwareDriverImage& d : p.firmware_drivers) InstallFirmwareDriver(d);
  if (p.network_boot) {
    // Only the protocol's presence is looked at; its functions are not modelled.
    if (void* pxe = PoolZeroed(64)) core_.InstallProtocol(nullptr, kPxeBaseCodeProtocolGuid, pxe);
  }
}

// The console and the SMBIOS store are released before the pool blocks, and all of it while the
// core still exists, which is why the platform must be destroyed before the core.
BoardPlatform::~BoardPlatform() {
  console_.reset();
  smbios_.reset();
  for (void* block : pool_) core_.FreePool(block);
}

void BoardPlatform::AddDevices(const Board& board) {
  auto mailbox = std::make_unique<MailboxDevice>(board.platform.mailbox);
  mailbox_ = mailbox.get();
  machine_.AddMmioDevice(kMailboxBase, kMailboxSize, std::move(mailbox));
  auto trace = std::make_unique<TraceChannel>(machine_.Clock());
  trace_ = trace.get();
  machine_.AddMmioDevice(kTraceChannelBase, kTraceChannelSize, std::move(trace));
  // The PHY is mapped only when BAR0 of 0:31.6 exists and is non-zero after masking. Each raw
  // pointer is taken before ownership moves to the machine.
  if (const auto bar = BoardBar0(board, kPhyBus, kPhyDevice, kPhyFunction); bar && (*bar & kPhyBarMask) != 0) {
    auto phy = std::make_unique<PhyController>(board.platform.phy);
    phy_ = phy.get();
    machine_.AddMmioDevice(*bar & kPhyBarMask, kPhyControllerSize, std::move(phy));
  }
  if (!board.platform.discrete_controllers.empty()) {
    auto controllers = std::make_unique<DiscreteControllers>(machine_, board.platform.discrete_controllers);
    controllers_ = controllers.get();
    machine_.AddMmioDevice(kPciExpressBase, kPciExpressSize, std::move(controllers));
  }
}

void BoardPlatform::SignalBootPhase() {
  // A zeroed 8-byte block serves as the interface; when the pool is exhausted, nothing is
  // installed and nothing is signalled.
  void* iface = PoolZeroed(8);
  if (iface == nullptr) return;
  // The notifications run from RestoreTPL, not from inside the core's install: a handler
  // that ends the boot (a reset, a console with no key left) leaves through this frame,
  // which holds nothing to release.
  const EFI_TPL old = core_.Events().Raise(TPL_HIGH_LEVEL);
  core_.InstallProtocol(nullptr, kBootPhaseSignalProtocolGuid, iface);
  core_.Events().Restore(old);
}

EFI_STATUS BoardPlatform::PublishSmbios() {
  // From 0x100 on, away from the handles the protocol assigns the drivers' records from 0,
  // so a driver record added later (the firmware version record) keeps its handle.
  std::uint16_t first = kPlatformSmbiosHandles;
  // The first handle is the larger of 0x100 and one past the highest existing handle; driver
  // records up to 0x104 would start the platform's records at 0x105.
  for (const SmbiosTable::Record& r : smbios_->Records())
    first = std::max<std::uint16_t>(first, static_cast<std::uint16_t>(r.handle + 1));
  for (const SmbiosRecordBytes& r : BuildPlatformSmbiosRecords(smbios_description_, smbios_slots_, first)) {
    // Bytes 2 and 3 of a record are its SMBIOS header handle, so Add is asked for the handle the
    // builder chose.
    EFI_SMBIOS_HANDLE handle = static_cast<EFI_SMBIOS_HANDLE>(r.bytes[2] | r.bytes[3] << 8);
    const EFI_STATUS s =
        smbios_->Add(nullptr, &handle, reinterpret_cast<const EFI_SMBIOS_TABLE_HEADER*>(r.bytes.data()));
    // The first failing Add stops the loop; records added before it stay, and the table is not
    // published.
    if (EfiError(s)) return s;
  }
  return smbios_->Publish();
}

// A failed allocation returns null and is not recorded, so the destructor frees only real blocks.
void* BoardPlatform::PoolZeroed(std::size_t size) {
  void* block = core_.AllocatePool(EfiBootServicesData, size);
  if (block == nullptr) return nullptr;
  std::memset(block, 0, size);
  pool_.push_back(block);
  return block;
}

CHAR16* BoardPlatform::PoolText(const std::string& text) {
  // The zeroed block supplies the terminator, so "Ab" becomes the units 'A', 'b', 0 in 6 bytes.
  // Each byte is widened through unsigned char with no decoding.
  auto* wide = static_cast<CHAR16*>(PoolZeroed((text.size() + 1) * sizeof(CHAR16)));
  if (wide == nullptr) return nullptr;
  for (std::size_t i = 0; i < text.size(); ++i) wide[i] = static_cast<unsigned char>(text[i]);
  return wide;
}

void BoardPlatform::InstallFirmwareDriver(const FirmwareDriverImage& driver) {
  // The image's file path: a firmware-file node naming the file, then the end node.
  auto* path = static_cast<std::uint8_t*>(PoolZeroed(sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH) + 4));
  auto* image = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(PoolZeroed(sizeof(EFI_LOADED_IMAGE_PROTOCOL)));
  // If either block is missing, nothing is installed; a block that was allocated stays in pool_
  // until destruction.
  if (path == nullptr || image == nullptr) return;
  auto* node = reinterpret_cast<MEDIA_FW_VOL_FILEPATH_DEVICE_PATH*>(path);
  node->Header = {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, {sizeof *node, 0}};
  node->FvFileName = driver.file;
  auto* end = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path + sizeof *node);
  *end = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
  image->Revision = 0x1000;
  image->SystemTable = core_.SystemTable();
  image->FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path);
  image->ImageCodeType = EfiBootServicesCode;
  image->ImageDataType = EfiBootServicesData;
  // The driver binding and component name protocols are installed on this same handle, so both are
  // skipped when installation fails.
  EFI_HANDLE handle = core_.InstallProtocol(nullptr, kLoadedImageProtocolGuid, image);
  if (handle == nullptr) return;
  if (driver.driver_binding_version) {
    auto* binding = static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(PoolZeroed(sizeof(EFI_DRIVER_BINDING_PROTOCOL)));
    if (binding != nullptr) {
      binding->Version = *driver.driver_binding_version;
      binding->ImageHandle = handle;
      binding->DriverBindingHandle = handle;
      core_.InstallProtocol(handle, kDriverBindingProtocolGuid, binding);
    }
  }
  if (driver.component_name) {
    auto* name = static_cast<ComponentName*>(PoolZeroed(sizeof(ComponentName)));
    if (name != nullptr) {
      name->iface.GetDriverName = GetDriverName;
      name->iface.GetControllerName = GetControllerName;
      // ComponentName2 answers the two-letter "en" and ComponentName the three-letter "eng",
      // following their respective language code standards.
      name->language = driver.component_name2 ? "en" : "eng";
      name->iface.SupportedLanguages = name->language;
      name->name = PoolText(*driver.component_name);
      core_.InstallProtocol(handle, driver.component_name2 ? kComponentName2ProtocolGuid : kComponentNameProtocolGuid,
                            &name->iface);
    }
  }
}

// The reserved slot always reports EFI_UNSUPPORTED.
EFI_STATUS EFIAPI BoardPlatform::GraphicsReserved(GRAPHICS_VERSION_PROTOCOL*) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI BoardPlatform::GraphicsGetVersion(GRAPHICS_VERSION_PROTOCOL* This, const CHAR8* language,
                                                    CHAR16** version) {
  if (This == nullptr || language == nullptr || version == nullptr) return EFI_INVALID_PARAMETER;
  auto* g = reinterpret_cast<GraphicsVersion*>(This);
  // The text is null only when PoolText failed at construction; any language is accepted.
  if (g->text == nullptr) return EFI_DEVICE_ERROR;
  *version = g->text;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BoardPlatform::GetDriverName(EFI_COMPONENT_NAME_PROTOCOL* This, const CHAR8* language,
                                               CHAR16** name) {
  if (This == nullptr || language == nullptr || name == nullptr) return EFI_INVALID_PARAMETER;
  auto* c = reinterpret_cast<ComponentName*>(This);
  // The language must match the one stored code exactly, so "en-US" gets EFI_UNSUPPORTED.
  if (std::strcmp(language, c->language) != 0 || c->name == nullptr) return EFI_UNSUPPORTED;
  *name = c->name;
  return EFI_SUCCESS;
}

// No controller names are given, whatever the arguments.
EFI_STATUS EFIAPI BoardPlatform::GetControllerName(EFI_COMPONENT_NAME_PROTOCOL*, EFI_HANDLE, EFI_HANDLE, const CHAR8*,
                                                   CHAR16**) {
  return EFI_UNSUPPORTED;
}

}  // namespace sim
