// The simulated DXE core: the UEFI boot services and the PI DXE services that driver
// images call when the board simulator runs them, over one memory arena whose
// addresses are physical addresses below 4 GiB. It publishes a system table with the
// boot-services table and the DXE services table (also in the configuration table)
// and fills the runtime services and consoles that other simulator parts provide.
//
// One instance may live at a time per process: the C-ABI tables reach it through
// Current(). Single-threaded, like boot services.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/core/diagnostics.h"
#include "sim/core/event_model.h"
#include "sim/core/gcd_memory.h"
#include "sim/core/image_loading.h"
#include "sim/core/memory_model.h"
#include "sim/core/owner_registry.h"
#include "sim/core/protocol_db.h"
#include "sim/core/tokens.h"
#include "sim/machine/virtual_clock.h"
#include "support/uefi/uefi.h"

namespace sim {

struct DxeCoreOptions {
  // The arena: inside [0x10000000, 0x7FFF0000), 1 MiB aligned.
  std::uint64_t arenaBase = 0x40000000;
  std::uint64_t arenaSize = 0x20000000;
  // Echo detected faults (bad frees, TPL errors, ...) to stderr as well.
  bool echoFaults = true;
};

class DxeCore {
 public:
  explicit DxeCore(VirtualClock& clock, const DxeCoreOptions& options = {});
  ~DxeCore();  // releases everything and unmaps the arena
  DxeCore(const DxeCore&) = delete;
  DxeCore& operator=(const DxeCore&) = delete;

  // The living instance, or null.
  static DxeCore* Current();

  EFI_SYSTEM_TABLE* SystemTable() { return system_table_; }
  EFI_BOOT_SERVICES* BootServices() { return boot_services_; }
  DXE_SERVICES* DxeServices() { return dxe_services_; }
  // Tables owned by other simulator parts; the system table's CRC follows.
  void SetRuntimeServices(EFI_RUNTIME_SERVICES* runtimeServices);
  void SetConsoles(EFI_HANDLE consoleInHandle, EFI_SIMPLE_TEXT_INPUT_PROTOCOL* conIn, EFI_HANDLE consoleOutHandle,
                   EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* conOut, EFI_HANDLE standardErrorHandle,
                   EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* stdErr);
  // For boards that report an older UEFI revision (system and boot-services tables).
  void SetTableRevision(UINT32 revision);
  // Recomputes the CRCs of the system, boot-services and DXE services tables, for
  // host code that patched an entry of one of them.
  void RefreshTableCrcs();

  // ---- Memory accounting and ownership ----
  // Names the loaded module holding the address (its dladdr base); allocations made
  // by code in it are recorded under that name.
  bool RegisterImage(const std::string& name, const void* anyAddressInsideModule);
  void UnregisterImage(const void* anyAddressInsideModule);
  // Before a module is unloaded: closes the events whose notification functions live
  // in it and removes the protocol interfaces that live in it, so nothing can call
  // into the unloaded code. Returns the number of events and interfaces removed.
  std::size_t ReleaseModule(const void* anyAddressInsideModule);
  // Outstanding allocations in allocation order; all when `owner` is empty. The core's
  // own structures belong to "core", host code to "host".
  std::vector<AllocationInfo> Outstanding(const std::string& owner = "") const;
  // Host-side allocations (owner "host"); null / 0 on failure.
  void* AllocatePool(EFI_MEMORY_TYPE type, UINTN size);
  EFI_PHYSICAL_ADDRESS AllocatePages(EFI_MEMORY_TYPE type, UINTN pages, EFI_PHYSICAL_ADDRESS maxAddress = 0xFFFFFFFF);
  EFI_STATUS FreePool(void* buffer);
  EFI_STATUS FreePages(EFI_PHYSICAL_ADDRESS address, UINTN pages);
  // The next `n` allocations succeed, the `count` after them fail.
  void FailAllocationsAfter(std::uint64_t n, std::uint64_t count = MemoryModel::kForever);
  void StopFailingAllocations();

  // ---- Events ----
  // Signals every event of the group, as a firmware core does for boot phases.
  EFI_STATUS SignalEventGroup(const EFI_GUID& group);
  EFI_TPL CurrentTpl() const { return events_.CurrentTpl(); }
  // Fires the timers whose virtual time has come (other parts advance the clock).
  void ProcessTimers() { events_.ProcessTimers(); }

  // ---- Protocols and tables ----
  // Installs on `handle` (null: a new handle); returns the handle, null on failure.
  EFI_HANDLE InstallProtocol(EFI_HANDLE handle, const EFI_GUID& guid, void* interface);
  EFI_STATUS UninstallProtocol(EFI_HANDLE handle, const EFI_GUID& guid, void* interface);
  void* LocateProtocol(const EFI_GUID& guid);
  // Add (table non-null, new GUID), replace, or delete (table null). The entry array
  // is reallocated on every change and the event group named by the GUID signalled.
  EFI_STATUS InstallConfigurationTable(const EFI_GUID* guid, void* table);
  // The table registered under `guid`, or null.
  void* ConfigurationTable(const EFI_GUID& guid) const;

  // ---- Images ----
  // Where LoadImage reads a file that is named only by its device path.
  void SetImageFileReader(ImageFileReader reader) { image_reader_ = std::move(reader); }
  const ImageFileReader& ImageReader() const { return image_reader_; }

  // ---- DXE services ----
  EFI_STATUS AddMemorySpace(EFI_PHYSICAL_ADDRESS base, UINT64 length, EFI_GCD_MEMORY_TYPE type, UINT64 capabilities,
                            UINT64 attributes);

  // ---- Boot-service operations without a subsystem of their own ----
  EFI_STATUS ExitBootServices(EFI_HANDLE imageHandle, UINTN mapKey);
  bool BootServicesExited() const { return exited_; }
  void Stall(UINTN microseconds) { events_.Stall(microseconds); }
  std::uint64_t StalledNanoseconds() const { return events_.StalledNanoseconds(); }
  EFI_STATUS GetNextMonotonicCount(UINT64* count);
  EFI_STATUS SetWatchdogTimer(UINTN timeoutSeconds, UINT64 watchdogCode);
  // Seconds of the last SetWatchdogTimer (0: disabled) and whether it ran out on the
  // virtual clock.
  UINTN WatchdogTimeout() const { return watchdog_seconds_; }
  UINT64 WatchdogCode() const { return watchdog_code_; }
  bool WatchdogExpired() const;

  // ---- Faults detected in callers ----
  std::uint64_t BadFrees() const { return diagnostics_.Count(Fault::kBadFree); }
  std::uint64_t TplErrors() const { return diagnostics_.Count(Fault::kTpl); }
  std::uint64_t CallsAfterExit() const { return diagnostics_.Count(Fault::kAfterExit); }
  std::uint64_t Deadlocks() const { return diagnostics_.Count(Fault::kDeadlock); }
  const std::vector<std::string>& FaultLog() const { return diagnostics_.Log(); }

  // ---- The models, for the C-ABI layer and for tests ----
  VirtualClock& Clock() { return clock_; }
  Diagnostics& Faults() { return diagnostics_; }
  OwnerRegistry& Owners() { return owners_; }
  MemoryModel& Memory() { return memory_; }
  EventModel& Events() { return events_; }
  ProtocolDatabase& Protocols() { return protocols_; }
  GcdMemoryMap& Gcd() { return gcd_; }

 private:
  // Claims the process-wide slot before any other member is built and frees it after
  // every other member is gone; a second claim while one is held is fatal.
  class InstanceSlot {
   public:
    explicit InstanceSlot(DxeCore* core);
    ~InstanceSlot();
    InstanceSlot(const InstanceSlot&) = delete;
    InstanceSlot& operator=(const InstanceSlot&) = delete;
  };

  void* CoreAllocate(EFI_MEMORY_TYPE type, UINTN size);
  void UpdateSystemTableCrc();

  InstanceSlot slot_;
  VirtualClock& clock_;
  Diagnostics diagnostics_;
  OwnerRegistry owners_;
  MemoryModel memory_;
  Tokens tokens_;
  EventModel events_;
  ProtocolDatabase protocols_;
  GcdMemoryMap gcd_;

  EFI_SYSTEM_TABLE* system_table_ = nullptr;
  EFI_BOOT_SERVICES* boot_services_ = nullptr;
  DXE_SERVICES* dxe_services_ = nullptr;
  std::vector<EFI_CONFIGURATION_TABLE> config_;
  bool exited_ = false;
  bool before_exit_signalled_ = false;
  UINT64 monotonic_ = 0;
  UINTN watchdog_seconds_ = 0;
  UINT64 watchdog_code_ = 0;
  std::uint64_t watchdog_deadline_ = 0;
  ImageFileReader image_reader_;
};

}  // namespace sim
