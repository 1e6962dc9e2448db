// One simulated boot of a board: the machine, the DXE core, the variable store, the
// runtime services and the platform's own protocols, built from a board description;
// then the dispatcher and the boot phases. `boardsim boot` runs it whole; scenario
// tests drive it phase by phase and look inside.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/acpi/sdt_walk.h"
#include "sim/board/board.h"
#include "sim/board/pcd.h"
#include "sim/board_protocols/entry_list_consumer.h"
#include "sim/board_protocols/image_policy_services.h"
#include "sim/board_protocols/volatile_info.h"
#include "sim/boot/image_loader.h"
#include "sim/boot/unloaded_images.h"
#include "sim/core/dxe_core.h"
#include "sim/core/image_call.h"
#include "sim/emu/efi_image.h"
#include "sim/emu/guest_cpu.h"
#include "sim/firmware_health/health_platform.h"
#include "sim/image_sources/image_sources.h"
#include "sim/machine/machine.h"
#include "sim/machine/virtual_clock.h"
#include "sim/mp_services/mp_services_model.h"
#include "sim/mtrr_report/mtrr_snapshot.h"
#include "sim/pci_bus/pci_bus_driver.h"
#include "sim/platform/board_platform.h"
#include "sim/s3/s3_save_state.h"
#include "sim/vars/runtime_services.h"
#include "sim/vars/variable_store.h"

namespace sim {

// Which build of the drivers runs: the host shared objects, or the firmware images
// (.efi) under the CPU emulator.
enum class ImageMode { kHost, kEfi };
const char* ImageModeName(ImageMode mode);

struct BootOptions {
  std::uint64_t seed = 0;
  ImageMode images = ImageMode::kHost;
  std::string efi_dir;         // where <Deliverable>.efi and .depex live; see DefaultEfiDir()
  std::uint64_t efi_base = 0;  // firmware images load from here up (0: the arena's bottom)
  GuestCpuOptions guest;
  EfiLoadOptions efi_load;
  GuestDebugger* debugger = nullptr;       // firmware images: attached to the emulator before the first image loads
  std::string varstore_path = ":memory:";  // a file keeps non-volatile variables across boots
  std::string image_dir;                   // where <Deliverable>.so lives; see DefaultImageDir()
  std::string acpi_dir;                    // relative ACPI table files of the board; see DefaultAcpiTableDir()
  std::string volume_path;  // dispatch the driver files of this firmware volume instead of the board's list
  // Failure injection: the fail_call-th service call of driver code fails (0: none), with
  // fail_status or the service's own failure.
  std::uint64_t fail_call = 0;
  std::optional<std::uint64_t> fail_status;
  // At ready-to-boot, read the published namespace through the SDT protocol as a platform
  // component would (sdt_walk.h) and report what it saw.
  bool sdt_walk = false;
};

// The directory of the host images next to the running executable (../lib).
std::string DefaultImageDir();
// The directory of the firmware images next to the running executable (../efi).
std::string DefaultEfiDir();

// The bytes that ran: one entry per driver image loaded.
struct ImageRecord {
  std::string name;
  std::string sha256;      // of the file
  std::uint64_t base = 0;  // load address (firmware images)
  std::uint64_t preferred_base = 0;
};

struct DriverRun {
  std::string name;
  bool dispatched = false;
  int order = -1;  // position in the dispatch order
  EFI_STATUS status = EFI_SUCCESS;
  std::string note;  // why a driver did not run, or that it was unloaded after its entry point failed
  double host_cpu_ms = 0;
  std::uint64_t virtual_ns = 0;
  std::vector<std::string> protocols;     // protocols its entry left installed
  std::vector<std::string> device_paths;  // text of the device paths its entry installed
};

struct PhaseRun {
  std::string name;
  std::uint64_t virtual_start_ns = 0;
  std::uint64_t virtual_end_ns = 0;
};

// One event notification function of a driver, over the whole boot.
struct HandlerRun {
  std::string driver;
  std::string event;  // "EndOfDxe", "ReadyToBoot", ... or "protocol/timer event"
  int calls = 0;
  double host_cpu_ms = 0;  // including the notifications it triggered
};

struct BootReport {
  std::string board;
  std::string volume;  // the firmware volume the drivers came from, if any
  std::uint64_t seed = 0;
  ImageMode mode = ImageMode::kHost;
  std::string image_dir;
  std::vector<ImageRecord> images;
  std::vector<DriverRun> drivers;
  std::vector<PhaseRun> phases;
  std::vector<HandlerRun> handlers;  // in order of first call
  // Every call into driver code, nothing counted twice, with the firmware and platform
  // services it calls, but without the host time of its busy waits on the PM timer.
  double driver_host_cpu_ms = 0;
  // Of that, the host time of the boot and runtime services driver code called (the
  // simulator's memory, event, protocol and variable services).
  double driver_service_host_ms = 0;
  // The hardware waits inside driver code: PM-timer polling (its host time and the
  // polls) and stalls, with the virtual time both stand for.
  double driver_wait_host_ms = 0;
  std::uint64_t driver_wait_polls = 0;
  std::uint64_t driver_wait_virtual_ns = 0;
  std::vector<std::string> problems;         // faults the simulator noticed (bad frees, MSR faults, ...)
  std::vector<std::string> findings;         // what the hand-over carries that the drivers take as it is
  std::vector<std::string> entry_lists;      // lists handed to the entry-list consumer protocol
  std::vector<std::string> config_writes;    // configuration values the drivers wrote, in order
  std::vector<std::string> setup_overrides;  // override arrays published for the setup variables, read back
  std::vector<std::string> measurements;     // requests to the image measurement protocol, in order
  std::vector<std::string> image_loads;      // the board's other images: each load and its status
  std::vector<std::string> execution_table;  // the image execution information table's records
  std::optional<std::string> reset;          // set when a driver called ResetSystem
  std::optional<std::string> stopped;        // set when a driver waited for a key the console script did not have
  std::optional<std::string> halted;         // set when a driver halted the processor
  std::uint64_t service_calls = 0;           // service calls of driver code that failure injection counts
  std::optional<std::string> injected;       // with failure injection: the call that was failed
  std::optional<SdtWalkSummary> sdt_walk;    // with BootOptions::sdt_walk
};

class BootSession : private ImageCallObserver {
 public:
  // Null with *error set when the variable store or an image cannot be opened.
  static std::unique_ptr<BootSession> Create(const Board& board, const BootOptions& options, std::string* error);
  ~BootSession();
  BootSession(const BootSession&) = delete;
  BootSession& operator=(const BootSession&) = delete;

  // Every phase in order; stops early when a driver resets or halts the platform.
  BootReport Run();

  // The phases one by one, for scenario tests. Each returns false when a driver reset
  // or halted the platform during it.
  bool Dispatch();
  bool PciEnumerationComplete();
  bool EndOfDxe();
  bool SmmReadyToLock();
  bool BootPhaseSignal();
  bool ReadyToBoot();
  bool ExitBootServices();

  const BootReport& Report() const { return report_; }
  // For a boot that cannot go on (a sanitizer report ends the process): the report so
  // far, with the problems and platform output collected as at the end of Run and
  // `cause` added to the problems with the phase it came in. Call at most once.
  BootReport Interrupted(const std::string& cause);
  const Board& board() const { return board_; }
  VirtualClock& clock() { return clock_; }
  Machine& machine() { return *machine_; }
  DxeCore& core() { return *core_; }
  VariableStore& variables() { return *store_; }
  RuntimeServicesModel& runtime() { return *runtime_; }
  PcdDatabase& pcd() { return *pcd_; }
  HealthPlatform& health() { return *health_; }
  // Every processor's range registers when ready-to-boot began and when the boot ended.
  const MtrrSnapshot& MtrrsBefore() const { return mtrrs_before_; }
  const MtrrSnapshot& MtrrsAfter() const { return mtrrs_after_; }
  BoardPlatform& platform() { return *platform_; }
  S3SaveState& s3() { return *s3_; }
  // The CPU emulator, in firmware-image mode; null otherwise.
  GuestCpu* guest() { return cpu_.get(); }
  // The load-source veto and image measurement protocols.
  ImagePolicyServices& image_policy() { return *image_policy_; }
  // The devices and loads of the board's other images.
  ImageSources& image_sources() { return *image_sources_; }
  EFI_HANDLE ImageHandle(const std::string& driver) const;
  // What the PCI bus driver found and was told during enumeration.
  const PciBusEnumeration& pci_bus() const { return pci_bus_; }

 private:
  BootSession(const Board& board, const BootOptions& options);
  bool Init(std::string* error);
  bool RunPhase(const char* name, void (BootSession::*body)());
  void DispatchBody();
  void PciEnumerationBody();
  void EndOfDxeBody();
  void SmmReadyToLockBody();
  void BootPhaseSignalBody();
  void ReadyToBootBody();
  void ExitBootServicesBody();
  void StartDriver(std::size_t index, int order);
  // After its entry point returned an error: the image leaves memory, as a DXE core
  // unloads it; what it registered stays.
  void UnloadDriver(std::size_t index);
  std::vector<std::string> InstalledProtocols() const;
  void CollectProblems();
  void CollectPlatformOutput();

  // Every call into an image: host CPU per driver and per notification function, and its
  // slice on the driver's timeline track.
  void Enter(const void* function, const ImageCallSite& site) override;
  void Leave(const void* function) override;

  struct Driver {
    std::string name;
    std::unique_ptr<HostImage> host;
    std::unique_ptr<EfiImage> efi;
    EFI_IMAGE_ENTRY_POINT entry = nullptr;
    std::span<const std::uint8_t> depex;
    bool has_depex = true;
    EFI_HANDLE handle = nullptr;
    bool started = false;
  };
  // A DXE driver file of the firmware volume: the image's name (its user-interface
  // section), the PE32 section and the dependency section.
  struct VolumeDriver {
    std::string name;
    std::span<const std::uint8_t> pe32;
    std::span<const std::uint8_t> depex;
    bool has_depex = false;
  };
  // A driver's firmware image read, checked and scanned on another thread while the
  // board is set up; `error` is what preparing it gave when it could not be.
  struct DriverPreparation {
    std::promise<std::optional<PreparedEfiImage>> ready;
    std::future<std::optional<PreparedEfiImage>> image;
    std::string error;
  };
  bool LoadDriver(const std::string& name, const VolumeDriver* file, DriverPreparation* prepared, Driver* driver,
                  std::string* error);
  bool ReadVolume(std::string* error);

  Board board_;
  BootOptions options_;
  VirtualClock clock_;
  std::unique_ptr<Machine> machine_;
  std::unique_ptr<VariableStore> store_;
  std::unique_ptr<RuntimeServicesModel> runtime_;
  std::unique_ptr<DxeCore> core_;
  std::unique_ptr<GuestCpu> cpu_;
  std::unique_ptr<UnloadedImages> unloaded_;
  std::uint64_t next_image_address_ = 0;
  std::unique_ptr<PcdDatabase> pcd_;
  std::unique_ptr<EntryListConsumer> entry_list_;
  std::unique_ptr<ImagePolicyServices> image_policy_;
  std::unique_ptr<ImageSources> image_sources_;
  std::unique_ptr<VolatileInfo> volatile_info_;
  std::unique_ptr<HealthPlatform> health_;
  std::unique_ptr<MpServicesModel> mp_services_;
  MtrrSnapshot mtrrs_before_, mtrrs_after_;
  std::unique_ptr<BoardPlatform> platform_;
  std::unique_ptr<S3SaveState> s3_;
  std::vector<Driver> drivers_;
  std::vector<std::uint8_t> volume_bytes_;  // the firmware volume's file; volume_drivers_ point into it
  std::vector<VolumeDriver> volume_drivers_;
  BootReport report_;
  PciBusEnumeration pci_bus_;
  std::vector<std::uint8_t> dsdt_before_;  // the DSDT as the earlier phase handed it over
  std::jmp_buf reset_jump_;
  const char* phase_ = nullptr;  // the phase running, for Interrupted
  bool boot_services_ended_ = false;
  bool console_stalled_ = false;
  bool halted_ = false;
  static constexpr std::size_t kNoHandler = ~std::size_t{0};
  // Where the hardware-wait and service meters stood when a call into driver code began.
  struct WaitMark {
    PollWaitTotals polls;
    std::uint64_t stalled_ns = 0;
    std::uint64_t service_ns = 0;  // the service meter
    std::uint64_t blocked_ns = 0;  // and the disk waits of its services
  };
  WaitMark Waits() const;
  struct RunningCall {
    bool driver;          // the function is in a driver image
    bool timed;           // outermost driver call or an event handler: its host CPU is taken
    std::size_t handler;  // index in report_.handlers, or kNoHandler
    double cpu_start_ms;
    double wall_start_ms;
    WaitMark waits;
    int slice;  // timeline slice, or -1
  };
  std::vector<RunningCall> running_calls_;
  int driver_code_depth_ = 0;  // calls into driver code in progress
};

}  // namespace sim
