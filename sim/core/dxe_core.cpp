/*
 * Builds and runs the simulated DXE core. The constructor wires the diagnostics, memory, token,
 * event and protocol models together and allocates the system, boot-services and DXE services
 * tables in the arena. It fills them through the C-ABI layer and publishes the DXE services table
 * as a configuration table. Host-facing methods mostly forward to the models under the host owner
 * and turn error statuses into null or 0. Every change to a published table is followed by a CRC
 * update. The single living instance sits in a process-wide pointer that Current() returns.
 */
#include "sim/core/dxe_core.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/core/abi.h"
#include "sim/core/crc32.h"

namespace sim {

namespace {

// InstanceSlot sets this on construction and clears it on destruction; it is null when no core
// lives.
DxeCore* gCurrent = nullptr;

// The group signalled once before the exit-boot-services group (UEFI 2.10, CreateEventEx).
constexpr EFI_GUID kBeforeExitBootServicesGroup = "8BE0E274-3970-4B44-80C5-1AB9502F3BFC"_guid;

constexpr char16_t kFirmwareVendor[] = u"Board Simulator";
constexpr UINT32 kFirmwareRevision = 0x00010000;
// PI 1.8 DXE services table revision.
constexpr UINT32 kDxeServicesRevision = (1 << 16) | 80;

// These are the capabilities of the arena's system-memory entry in the GCD map; the constructor
// gives that entry write-back as its attribute.
constexpr UINT64 kSystemMemoryCapabilities = EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB |
                                             EFI_MEMORY_WP | EFI_MEMORY_RP | EFI_MEMORY_XP | EFI_MEMORY_RUNTIME;

// Used where the core cannot run without the resource; it aborts instead of returning a status.
[[noreturn]] void Fatal(const char* message) {
  std::fprintf(stderr, "sim core: %s\n", message);
  std::abort();
}

}  // namespace

DxeCore* DxeCore::Current() { return gCurrent; }

// Runs as the first member initializer, so Current() already names this core while the rest is
// built. Its destructor runs after every other member's.
DxeCore::InstanceSlot::InstanceSlot(DxeCore* core) {
  if (gCurrent != nullptr)
    Fatal("a second DxeCore was constructed while one is alive; destroy the first before creating another");
  gCurrent = core;
}

DxeCore::InstanceSlot::~InstanceSlot() { gCurrent = nullptr; }

// Member order matters. diagnostics_ and owners_ are declared before memory_, tokens_ and the
// models that take them by reference, so each is built before it is handed on.
DxeCore::DxeCore(VirtualClock& clock, const DxeCoreOptions& options)
    : slot_(this),
      clock_(clock),
      memory_(options.arenaBase, options.arenaSize, diagnostics_),
      tokens_(memory_),
      events_(clock_, diagnostics_, tokens_),
      protocols_(events_, memory_, tokens_, owners_) {
  diagnostics_.SetEcho(options.echoFaults);
  // Every event that the event model closes is also passed to the protocol database.
  events_.SetCloseHook([this](EFI_EVENT event) { protocols_.OnEventClosed(event); });

  // The tables live in the arena, so their pointers are physical addresses below 4 GiB. They are
  // recorded under the core's owner.
  system_table_ = static_cast<EFI_SYSTEM_TABLE*>(CoreAllocate(EfiRuntimeServicesData, sizeof(EFI_SYSTEM_TABLE)));
  boot_services_ = static_cast<EFI_BOOT_SERVICES*>(CoreAllocate(EfiBootServicesData, sizeof(EFI_BOOT_SERVICES)));
  dxe_services_ = static_cast<DXE_SERVICES*>(CoreAllocate(EfiBootServicesData, sizeof(DXE_SERVICES)));
  // The vendor string is copied into arena runtime memory instead of pointing at host static data.
  auto* vendor = static_cast<CHAR16*>(CoreAllocate(EfiRuntimeServicesData, sizeof kFirmwareVendor));
  std::memcpy(vendor, kFirmwareVendor, sizeof kFirmwareVendor);

  // Zeroing before the fill leaves any entry that FillBootServices does not set as null. The CRC
  // field starts at 0 and is computed by RefreshTableCrcs once all three tables are filled.
  std::memset(boot_services_, 0, sizeof *boot_services_);
  boot_services_->Hdr = EFI_TABLE_HEADER{EFI_BOOT_SERVICES_SIGNATURE, EFI_SYSTEM_TABLE_REVISION,
                                         static_cast<UINT32>(sizeof(EFI_BOOT_SERVICES)), 0, 0};
  FillBootServices(boot_services_);

  std::memset(dxe_services_, 0, sizeof *dxe_services_);
  dxe_services_->Hdr =
      EFI_TABLE_HEADER{DXE_SERVICES_SIGNATURE, kDxeServicesRevision, static_cast<UINT32>(sizeof(DXE_SERVICES)), 0, 0};
  FillDxeServices(dxe_services_);

  std::memset(system_table_, 0, sizeof *system_table_);
  system_table_->Hdr = EFI_TABLE_HEADER{EFI_SYSTEM_TABLE_SIGNATURE, EFI_SYSTEM_TABLE_REVISION,
                                        static_cast<UINT32>(sizeof(EFI_SYSTEM_TABLE)), 0, 0};
  system_table_->FirmwareVendor = vendor;
  system_table_->FirmwareRevision = kFirmwareRevision;
  system_table_->BootServices = boot_services_;
  RefreshTableCrcs();

  // The arena is the system memory of the GCD map.
  gcd_.Add(EfiGcdMemoryTypeSystemMemory, options.arenaBase, options.arenaSize, kSystemMemoryCapabilities,
           EFI_MEMORY_WB);
  // This becomes the first configuration-table entry, so the system table gets its entry array and
  // a fresh CRC here.
  if (EfiError(InstallConfigurationTable(&kDxeServicesTableGuid, dxe_services_)))
    Fatal("cannot publish the DXE services table");
}

DxeCore::~DxeCore() = default;

void* DxeCore::CoreAllocate(EFI_MEMORY_TYPE type, UINTN size) {
  void* buffer = nullptr;
  // Failure is fatal instead of a status, so the constructor never holds a null table.
  if (EfiError(memory_.AllocatePool(type, size, &buffer, kCoreOwner))) Fatal("cannot allocate the core's tables");
  return buffer;
}

void DxeCore::UpdateSystemTableCrc() { UpdateTableCrc(&system_table_->Hdr); }

void DxeCore::RefreshTableCrcs() {
  UpdateTableCrc(&boot_services_->Hdr);
  UpdateTableCrc(&dxe_services_->Hdr);
  UpdateSystemTableCrc();
}

void DxeCore::SetRuntimeServices(EFI_RUNTIME_SERVICES* runtimeServices) {
  system_table_->RuntimeServices = runtimeServices;
  UpdateSystemTableCrc();
}

void DxeCore::SetConsoles(EFI_HANDLE consoleInHandle, EFI_SIMPLE_TEXT_INPUT_PROTOCOL* conIn,
                          EFI_HANDLE consoleOutHandle, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* conOut,
                          EFI_HANDLE standardErrorHandle, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* stdErr) {
  system_table_->ConsoleInHandle = consoleInHandle;
  system_table_->ConIn = conIn;
  system_table_->ConsoleOutHandle = consoleOutHandle;
  system_table_->ConOut = conOut;
  system_table_->StandardErrorHandle = standardErrorHandle;
  system_table_->StdErr = stdErr;
  UpdateSystemTableCrc();
}

// The DXE services revision is left unchanged; all three CRCs are recomputed anyway.
void DxeCore::SetTableRevision(UINT32 revision) {
  system_table_->Hdr.Revision = revision;
  boot_services_->Hdr.Revision = revision;
  RefreshTableCrcs();
}

bool DxeCore::RegisterImage(const std::string& name, const void* anyAddressInsideModule) {
  return owners_.Register(name, anyAddressInsideModule);
}

void DxeCore::UnregisterImage(const void* anyAddressInsideModule) { owners_.Unregister(anyAddressInsideModule); }

std::size_t DxeCore::ReleaseModule(const void* anyAddressInsideModule) {
  // Membership is decided by comparing module bases, so any address inside the same module
  // matches. A base of 0 releases nothing.
  const std::uintptr_t base = owners_.ModuleBase(anyAddressInsideModule);
  if (base == 0) return 0;
  auto inside = [this, base](const void* address) { return owners_.ModuleBase(address) == base; };
  // Events are matched by the address of their notification function.
  const std::size_t events =
      events_.CloseWhere([&](EFI_EVENT_NOTIFY notify) { return inside(reinterpret_cast<const void*>(notify)); });
  return events + protocols_.UninstallWhere(inside);
}

std::vector<AllocationInfo> DxeCore::Outstanding(const std::string& owner) const { return memory_.Outstanding(owner); }

void* DxeCore::AllocatePool(EFI_MEMORY_TYPE type, UINTN size) {
  void* buffer = nullptr;
  return EfiError(memory_.AllocatePool(type, size, &buffer, kHostOwner)) ? nullptr : buffer;
}

EFI_PHYSICAL_ADDRESS DxeCore::AllocatePages(EFI_MEMORY_TYPE type, UINTN pages, EFI_PHYSICAL_ADDRESS maxAddress) {
  // With AllocateMaxAddress, address goes in as the highest allowed address and comes back as the
  // allocated base. The default 0xFFFFFFFF keeps host pages below 4 GiB.
  EFI_PHYSICAL_ADDRESS address = maxAddress;
  return EfiError(memory_.AllocatePages(AllocateMaxAddress, type, pages, &address, kHostOwner)) ? 0 : address;
}

EFI_STATUS DxeCore::FreePool(void* buffer) { return memory_.FreePool(buffer); }

EFI_STATUS DxeCore::FreePages(EFI_PHYSICAL_ADDRESS address, UINTN pages) { return memory_.FreePages(address, pages); }

void DxeCore::FailAllocationsAfter(std::uint64_t n, std::uint64_t count) { memory_.FailAllocations(n, count); }

void DxeCore::StopFailingAllocations() { memory_.StopFailing(); }

EFI_STATUS DxeCore::SignalEventGroup(const EFI_GUID& group) {
  events_.SignalGroup(group);
  return EFI_SUCCESS;
}

EFI_HANDLE DxeCore::InstallProtocol(EFI_HANDLE handle, const EFI_GUID& guid, void* interface) {
  EFI_HANDLE result = handle;
  // result starts as handle, so a null handle asks the database for a new one; any error status
  // becomes null.
  return EfiError(protocols_.Install(&result, &guid, EFI_NATIVE_INTERFACE, interface)) ? nullptr : result;
}

EFI_STATUS DxeCore::UninstallProtocol(EFI_HANDLE handle, const EFI_GUID& guid, void* interface) {
  return protocols_.Uninstall(handle, &guid, interface);
}

void* DxeCore::LocateProtocol(const EFI_GUID& guid) {
  void* interface = nullptr;
  return EfiError(protocols_.LocateProtocol(&guid, nullptr, &interface)) ? nullptr : interface;
}

EFI_STATUS DxeCore::InstallConfigurationTable(const EFI_GUID* guid, void* table) {
  if (guid == nullptr) return EFI_INVALID_PARAMETER;
  // Changes are made to a copy, so an allocation failure below returns EFI_OUT_OF_RESOURCES and
  // leaves config_ and the published array untouched.
  std::vector<EFI_CONFIGURATION_TABLE> next = config_;
  auto found = next.begin();
  while (found != next.end() && !(found->VendorGuid == *guid)) ++found;
  if (table == nullptr) {
    if (found == next.end()) return EFI_NOT_FOUND;
    next.erase(found);
  } else if (found != next.end()) {
    found->VendorTable = table;
  } else {
    next.push_back(EFI_CONFIGURATION_TABLE{*guid, table});
  }

  // A fresh array on every change, as firmware does when it grows the table: callers
  // that cached the old pointer are reading freed memory and the sanitizer says so.
  EFI_CONFIGURATION_TABLE* array = nullptr;
  // Deleting the last entry leaves the array null. With two entries and one deleted, a fresh
  // one-entry array is made and the old two-entry array is freed.
  if (!next.empty()) {
    void* buffer = nullptr;
    if (EfiError(memory_.AllocatePool(EfiRuntimeServicesData, next.size() * sizeof(EFI_CONFIGURATION_TABLE), &buffer,
                                      kCoreOwner)))
      return EFI_OUT_OF_RESOURCES;
    array = static_cast<EFI_CONFIGURATION_TABLE*>(buffer);
    std::memcpy(array, next.data(), next.size() * sizeof(EFI_CONFIGURATION_TABLE));
  }
  // The old array is freed only after the new one has been filled.
  if (system_table_->ConfigurationTable != nullptr) (void)memory_.FreePool(system_table_->ConfigurationTable);
  config_ = std::move(next);
  system_table_->ConfigurationTable = array;
  system_table_->NumberOfTableEntries = config_.size();
  UpdateSystemTableCrc();
  // UEFI 2.10 section 7.5: the change is announced to the event group named by the GUID.
  events_.SignalGroup(*guid);
  return EFI_SUCCESS;
}

void* DxeCore::ConfigurationTable(const EFI_GUID& guid) const {
  for (const auto& entry : config_)
    if (entry.VendorGuid == guid) return entry.VendorTable;
  return nullptr;
}

EFI_STATUS DxeCore::AddMemorySpace(EFI_PHYSICAL_ADDRESS base, UINT64 length, EFI_GCD_MEMORY_TYPE type,
                                   UINT64 capabilities, UINT64 attributes) {
  return gcd_.Add(type, base, length, capabilities, attributes);
}

EFI_STATUS DxeCore::ExitBootServices(EFI_HANDLE, UINTN mapKey) {
  // The before-exit group is signalled at most once per core, even when a wrong map key makes the
  // caller retry.
  if (!before_exit_signalled_) {
    before_exit_signalled_ = true;
    events_.SignalGroup(kBeforeExitBootServicesGroup);
  }
  // A stale key returns before anything is torn down, so boot services stay usable for a retry.
  if (mapKey != memory_.MapKey()) return EFI_INVALID_PARAMETER;
  // Notifications run with boot services still available; the key was checked above,
  // so what they allocate does not fail the call.
  events_.SignalGroup(kEventGroupExitBootServices);
  // Timers stop only after the exit group's notifications have run. exited_ is what
  // BootServicesExited reports, and it stops WatchdogExpired.
  events_.DisableTimers();
  exited_ = true;
  // The console and boot-services pointers are cleared, and the CRC is then computed over the
  // cleared table.
  system_table_->ConsoleInHandle = nullptr;
  system_table_->ConIn = nullptr;
  system_table_->ConsoleOutHandle = nullptr;
  system_table_->ConOut = nullptr;
  system_table_->StandardErrorHandle = nullptr;
  system_table_->StdErr = nullptr;
  system_table_->BootServices = nullptr;
  UpdateSystemTableCrc();
  return EFI_SUCCESS;
}

EFI_STATUS DxeCore::GetNextMonotonicCount(UINT64* count) {
  if (count == nullptr) return EFI_INVALID_PARAMETER;
  *count = monotonic_++;
  return EFI_SUCCESS;
}

EFI_STATUS DxeCore::SetWatchdogTimer(UINTN timeoutSeconds, UINT64 watchdogCode) {
  watchdog_seconds_ = timeoutSeconds;
  watchdog_code_ = watchdogCode;
  constexpr std::uint64_t kNsPerSecond = 1'000'000'000ull;
  // Both steps saturate at UINT64_MAX instead of wrapping. A 5-second timeout gives a span of 5e9
  // ns and a deadline 5e9 ns after now. A timeout above about 1.8e10 seconds pins the deadline at
  // UINT64_MAX.
  const std::uint64_t span = timeoutSeconds > UINT64_MAX / kNsPerSecond ? UINT64_MAX : timeoutSeconds * kNsPerSecond;
  const std::uint64_t now = clock_.Nanoseconds();
  watchdog_deadline_ = span > UINT64_MAX - now ? UINT64_MAX : now + span;
  return EFI_SUCCESS;
}

bool DxeCore::WatchdogExpired() const {
  // Zero seconds disables the watchdog even though a deadline of now was stored. Nothing expires
  // once boot services have exited.
  return watchdog_seconds_ != 0 && !exited_ && clock_.Nanoseconds() >= watchdog_deadline_;
}

}  // namespace sim
