#include "sim/boot/boot_session.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <random>
#include <sstream>
#include <tuple>

#include "sim/acpi/acpi_checker.h"
#include "sim/acpi/handover_findings.h"
#include "sim/acpi/sim_memory.h"
#include "sim/acpi/table_placer.h"
#include "sim/board/guid_text.h"
#include "sim/board/hob_findings.h"
#include "sim/boot/depex_eval.h"
#include "sim/boot/dsdt_names.h"
#include "sim/boot/guid_names.h"
#include "sim/boot/installed_device_paths.h"
#include "sim/boot/platform_setup.h"
#include "sim/core/image_call.h"
#include "sim/cost/service_failures.h"
#include "sim/cost/service_meter.h"
#include "sim/devpath_cmd/devpath_cmd.h"
#include "sim/firmware_health/health_findings.h"
#include "sim/firmware_health/health_report.h"
#include "sim/fv/ffs_layout.h"
#include "sim/fv/volume_reader.h"
#include "sim/setup_overrides/override_arrays.h"
#include "sim/signature/signature_service.h"
#include "sim/timeline/timeline.h"
#include "sim/trace/text.h"
#include "sim/trace/trace.h"
#include "sim/util/host_clock.h"
#include "sim/util/read_file.h"
#include "sim/vars/rt_text.h"
#include "support/uefi/guids.h"
#include "support/uefi/image_policy_protocols.h"
#include "support/uefi/image_security.h"

namespace sim {

namespace {

// What the board's volatile information protocol returns (its low 16 bits end up in
// "SetupVolatileData").
constexpr std::uint64_t kBoardVolatileInfoValue = 0x00005A17;

// The drivers' memory windows: 8 MiB each, from 64 MiB above the arena's base, clear of
// the firmware images placed from the base up and of the top-down allocations of the
// simulator itself.
constexpr std::uint64_t kImageWindowsOffset = 64ull << 20;
constexpr std::uint64_t kImageWindowBytes = 8ull << 20;

double WallMs() { return MonotonicNs() / 1e6; }
double ThreadCpuMs() { return ThreadCpuNs() / 1e6; }

}  // namespace

namespace {

std::string BesideExecutable(const char* folder) {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return folder;
  return (exe.parent_path().parent_path() / folder).string();
}

std::string FileSha256(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return Sha256Hex(bytes);
}

}  // namespace

std::string DefaultImageDir() { return BesideExecutable("lib"); }
std::string DefaultEfiDir() { return BesideExecutable("efi"); }

const char* ImageModeName(ImageMode mode) { return mode == ImageMode::kEfi ? "efi" : "host"; }

BootSession::BootSession(const Board& board, const BootOptions& options) : board_(board), options_(options) {}

std::unique_ptr<BootSession> BootSession::Create(const Board& board, const BootOptions& options, std::string* error) {
  std::unique_ptr<BootSession> session(new BootSession(board, options));
  if (!session->Init(error)) return nullptr;
  return session;
}

bool BootSession::Init(std::string* error) {
  report_.board = board_.name;
  report_.seed = options_.seed;
  report_.mode = options_.images;
  // The configuration database comes before any other thread runs: the report shows a
  // value that is an address in its storage, which must not depend on what another
  // thread allocated first.
  pcd_ = std::make_unique<PcdDatabase>(board_);
  // The CPU emulator's start-up runs beside the board's set-up; nothing below touches it
  // until the images load.
  std::string engineError;
  std::future<std::unique_ptr<GuestEngine>> engine;
  if (options_.images == ImageMode::kEfi)
    engine = std::async(std::launch::async,
                        [this, &engineError] { return GuestEngine::Open(options_.guest, &engineError); });
  if (!options_.volume_path.empty() && !ReadVolume(error)) return false;
  // So does the reading, checking and scanning of the drivers' images, in load order on
  // one more thread; each image is placed as soon as it is ready and the emulator is
  // open, one after another in load order. One thread, not one per image: the digests'
  // first use of the crypto library sets it up, which several threads would contend for.
  std::vector<DriverPreparation> prepared;
  std::string efiDir;
  std::future<void> preparing;  // declared after `prepared`, so that it ends first
  if (options_.images == ImageMode::kEfi) {
    efiDir = options_.efi_dir.empty() ? DefaultEfiDir() : options_.efi_dir;
    const bool volume = !options_.volume_path.empty();
    prepared = std::vector<DriverPreparation>(volume ? volume_drivers_.size() : board_.drivers.size());
    for (DriverPreparation& p : prepared) p.image = p.ready.get_future();
    preparing = std::async(std::launch::async, [this, volume, &efiDir, &prepared] {
      for (std::size_t i = 0; i < prepared.size(); ++i) {
        DriverPreparation& p = prepared[i];
        try {
          p.ready.set_value(volume ? PrepareEfiImageBytes(volume_drivers_[i].pe32, volume_drivers_[i].name, &p.error)
                                   : PrepareEfiImage(efiDir, board_.drivers[i], &p.error));
        } catch (...) {
          p.ready.set_exception(std::current_exception());
        }
      }
    });
  }
  machine_ = std::make_unique<Machine>(board_, clock_);

  store_ = VariableStore::Open(options_.varstore_path, VariableLimitsOf(board_), error);
  if (!store_ || !SeedBoardVariables(*store_, board_, error)) return false;
  runtime_ = std::make_unique<RuntimeServicesModel>(*store_, clock_);
  runtime_->SetResetHandler([this](const ResetRequest&) { std::longjmp(reset_jump_, 1); });

  // A processor left spinning ends the boot here instead of spinning for ever.
  machine_->SetHaltHandler([this] {
    halted_ = true;
    std::longjmp(reset_jump_, 1);
  });

  core_ = std::make_unique<DxeCore>(clock_);
  SetImageCallObserver(this);
  unloaded_ = std::make_unique<UnloadedImages>(*core_, [this] { return phase_; });
  ServiceFailures::Arm(options_.fail_call, options_.fail_status);
  ServiceFailures::SetCallerNamer([this](const void* code) { return core_->Owners().NameOf(code); });
  core_->SetRuntimeServices(runtime_->Table());
  SeedGcdMemoryMap(*core_, board_);
  // The ACPI tables an earlier phase built are in memory before its HOB list names them.
  const std::string acpiDir = options_.acpi_dir.empty() ? DefaultAcpiTableDir().string() : options_.acpi_dir;
  if (!PlaceBoardAcpiTables(board_, *core_, acpiDir, error)) return false;
  // The board's other images: their files are the build's (efi/ beside boardsim),
  // whichever driver images this boot runs; their firmware volumes are in memory before
  // the HOB list names them.
  image_sources_ = std::make_unique<ImageSources>(*core_, board_.image_sources, DefaultEfiDir());
  if (!image_sources_->Prepare(&board_.hobs, error)) return false;
  // The HOB list lives in boot-services memory below 4 GiB, like the one an earlier
  // phase hands over.
  if (PlaceHobList(*core_, board_) == nullptr) {
    *error = "cannot place the HOB list";
    return false;
  }

  core_->InstallProtocol(nullptr, kPcdTokenProtocolGuid, pcd_->TokenProtocol());
  core_->InstallProtocol(nullptr, kPiPcdProtocolGuid, pcd_->PiProtocol());
  // Platform protocols of the board that other firmware provides.
  entry_list_ = std::make_unique<EntryListConsumer>();
  entry_list_->Install(*core_);
  volatile_info_ = std::make_unique<VolatileInfo>(kBoardVolatileInfoValue);
  volatile_info_->Install(*core_);
  image_policy_ = std::make_unique<ImagePolicyServices>();
  image_policy_->Install(*core_);
  health_ = std::make_unique<HealthPlatform>(board_, *core_, clock_);
  // The platform's signature service; its certificate lists come from the core's pool.
  core_->InstallProtocol(nullptr, kSignatureServiceProtocolGuid, SimSignatureService());
  SimSignatureServiceBindPool(core_->BootServices());
  SimSignatureServiceBindDatabases(
      [this](std::u16string_view name) { return store_->Value(name, kImageSecurityDatabaseGuid); });
  platform_ = std::make_unique<BoardPlatform>(board_, *core_, *machine_);
  if (TextConsole* console = platform_->Console())
    console->SetExhaustedHandler([this] {
      console_stalled_ = true;
      std::longjmp(reset_jump_, 1);
    });
  s3_ = std::make_unique<S3SaveState>([this](const void* code) { return core_->Owners().NameOf(code); });
  core_->InstallProtocol(nullptr, kS3SaveStateProtocolGuid, s3_->Protocol());
  mp_services_ = std::make_unique<MpServicesModel>(*core_, *machine_);
  InstallBoardProtocols(*core_, board_);

  if (options_.images == ImageMode::kEfi) {
    std::unique_ptr<GuestEngine> opened = engine.get();
    if (!opened) {
      *error = engineError;
      return false;
    }
    cpu_ = GuestCpu::Create(*core_, *machine_, options_.guest, error, std::move(opened));
    if (!cpu_) return false;
    if (options_.debugger != nullptr) cpu_->SetDebugger(options_.debugger);
    next_image_address_ = options_.efi_base != 0 ? options_.efi_base : core_->Memory().arena().Base();
    report_.image_dir = efiDir;
    if (!options_.volume_path.empty()) report_.image_dir = options_.volume_path;
  } else {
    report_.image_dir = options_.image_dir.empty() ? DefaultImageDir() : options_.image_dir;
  }
  std::uint64_t window = core_->Memory().ArenaBase() + kImageWindowsOffset;
  auto add = [&](std::size_t index, const std::string& name, const VolumeDriver* file) {
    // Each driver's pages and pool come from a window of the arena of its own, given in
    // load order (the board's list or the volume's), so where a driver's memory lands
    // does not depend on which drivers ran before it. Both builds get the same windows.
    if (window + kImageWindowBytes <= core_->Memory().ArenaBase() + core_->Memory().ArenaSize() &&
        !core_->Memory().HasImageWindow(name)) {
      core_->Memory().SetImageWindow(name, window, window + kImageWindowBytes);
      window += kImageWindowBytes;
    }
    Driver d;
    if (!LoadDriver(name, file, prepared.empty() ? nullptr : &prepared[index], &d, error)) return false;
    d.handle = core_->InstallProtocol(nullptr, kLoadedImageProtocolGuid, nullptr);
    drivers_.push_back(std::move(d));
    DriverRun run;
    run.name = name;
    report_.drivers.push_back(run);
    return true;
  };
  if (!options_.volume_path.empty()) {
    for (std::size_t i = 0; i < volume_drivers_.size(); ++i)
      if (!add(i, volume_drivers_[i].name, &volume_drivers_[i])) return false;
  } else {
    for (std::size_t i = 0; i < board_.drivers.size(); ++i)
      if (!add(i, board_.drivers[i], nullptr)) return false;
  }
  // The devices the board's other images come from, and "db" for them.
  if (!image_sources_->Install(*store_, error)) return false;
  return true;
}

// Every DXE driver file of the volume, in volume order. A volume or file that does not
// read cleanly loads nothing.
bool BootSession::ReadVolume(std::string* error) {
  std::string why;
  if (!ReadWholeFile(options_.volume_path, &volume_bytes_, &why)) {
    *error = why;
    return false;
  }
  const auto volume = fv::ReadFirmwareVolume(volume_bytes_, &why);
  if (!volume) {
    *error = options_.volume_path + ": " + why;
    return false;
  }
  for (const fv::FfsFile& file : volume->files) {
    if (file.type != fv::kFileTypeDriver) continue;
    VolumeDriver d;
    d.name = file.UiName();
    const fv::Section* pe32 = file.Find(fv::kSectionPe32);
    if (d.name.empty() || pe32 == nullptr) {
      char offset[24];
      std::snprintf(offset, sizeof offset, "0x%zX", file.offset);
      *error = options_.volume_path + ": offset " + offset + ": driver file " + GuidToText(file.name) + " lacks a " +
               (d.name.empty() ? "user-interface" : "PE32") + " section";
      return false;
    }
    d.pe32 = pe32->body;
    if (const fv::Section* depex = file.Find(fv::kSectionDxeDepex)) {
      d.has_depex = true;
      d.depex = depex->body;
    }
    volume_drivers_.push_back(d);
  }
  report_.volume = options_.volume_path;
  return true;
}

bool BootSession::LoadDriver(const std::string& name, const VolumeDriver* file, DriverPreparation* prepared, Driver* d,
                             std::string* error) {
  d->name = name;
  ImageRecord record;
  record.name = name;
  if (cpu_) {
    // Firmware images fill the arena from its bottom, away from the top-down allocations
    // the drivers make, so both builds hand out the same addresses.
    EfiLoadOptions load = options_.efi_load;
    load.address = next_image_address_;
    // Prepared from the volume's PE32 section or from the file of the board's list.
    const std::optional<PreparedEfiImage> image = prepared->image.get();
    std::string why;
    if (image) d->efi = EfiImage::Place(*image, *core_, *cpu_, load, &why);
    if (!d->efi) {
      // A volume's driver is named by the volume and its name; a file by its path (which
      // a preparation's error already starts with).
      if (file != nullptr)
        *error = options_.volume_path + ": " + name + ": " + (image ? why : prepared->error);
      else
        *error = image ? image->path + ": " + why : prepared->error;
      return false;
    }
    next_image_address_ = d->efi->AllocationEnd();
    d->entry = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(d->efi->EntryAddress());
    d->depex = d->efi->Depex();
    record.sha256 = d->efi->Sha256();
    record.base = d->efi->Base();
    record.preferred_base = d->efi->PreferredBase();
  } else {
    d->host = HostImage::Load(report_.image_dir, name, error);
    if (!d->host) return false;
    d->host->Bind(machine_->Ops());
    core_->RegisterImage(name, reinterpret_cast<const void*>(d->host->Entry()));
    d->entry = d->host->Entry();
    d->depex = d->host->Depex();
    record.sha256 = FileSha256(std::filesystem::path(report_.image_dir) / (name + ".so"));
  }
  if (file != nullptr) {
    // The volume file's dependency section decides, not the image's own expression.
    d->depex = file->depex;
    d->has_depex = file->has_depex;
  }
  report_.images.push_back(record);
  return true;
}

BootSession::~BootSession() {
  if (CurrentImageCallObserver() == this) SetImageCallObserver(nullptr);
  unloaded_.reset();
  ServiceFailures::Disarm();
  ServiceFailures::SetCallerNamer(nullptr);
  // Firmware images leave the emulator and the arena before either goes.
  if (cpu_) cpu_->PrepareToClose();
  for (Driver& d : drivers_) d.efi.reset();
  cpu_.reset();
  // The core goes next: it may still hold pointers into the host images' code and data.
  SimSignatureServiceBindPool(nullptr);
  SimSignatureServiceBindDatabases(nullptr);
  // The platforms' protocols live in the core's memory; then the core goes: it may still
  // hold pointers into the images' code and data.
  mp_services_.reset();
  platform_.reset();
  health_.reset();
  core_.reset();
  s3_.reset();
  volatile_info_.reset();
  entry_list_.reset();
  pcd_.reset();
  runtime_.reset();
  store_.reset();
  drivers_.clear();
}

EFI_HANDLE BootSession::ImageHandle(const std::string& driver) const {
  for (const Driver& d : drivers_)
    if (d.name == driver) return d.handle;
  return nullptr;
}

std::vector<std::string> BootSession::InstalledProtocols() const {
  std::vector<std::string> names;
  EFI_BOOT_SERVICES* bs = core_->BootServices();
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  if (EfiError(bs->LocateHandleBuffer(AllHandles, nullptr, nullptr, &count, &handles))) return names;
  for (UINTN i = 0; i < count; ++i) {
    EFI_GUID** guids = nullptr;
    UINTN n = 0;
    if (EfiError(bs->ProtocolsPerHandle(handles[i], &guids, &n))) continue;
    for (UINTN j = 0; j < n; ++j) names.push_back(GuidName(*guids[j]));
    bs->FreePool(guids);
  }
  bs->FreePool(handles);
  return names;
}

void BootSession::StartDriver(std::size_t index, int order) {
  Driver& d = drivers_[index];
  DriverRun& run = report_.drivers[index];
  d.started = true;
  run.dispatched = true;
  run.order = order;
  std::vector<std::string> before = InstalledProtocols();
  std::vector<const void*> pathsBefore = DevicePathInterfaces(*core_);
  std::sort(pathsBefore.begin(), pathsBefore.end());
  const std::uint64_t t0 = clock_.Nanoseconds();
  const WaitMark w0 = Waits();
  const double c0 = ThreadCpuMs();
  run.status = CallImageAt(ImageCallSite{ImageCallKind::kEntryPoint}, d.entry, d.handle, core_->SystemTable());
  run.host_cpu_ms = ThreadCpuMs() - c0 - (Waits().polls.host_ns - w0.polls.host_ns) / 1e6;
  run.virtual_ns = clock_.Nanoseconds() - t0;
  if (EfiError(run.status)) UnloadDriver(index);
  std::vector<std::string> after = InstalledProtocols();
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(run.protocols));
  for (const void* path : DevicePathInterfaces(*core_))
    if (!std::binary_search(pathsBefore.begin(), pathsBefore.end(), path))
      run.device_paths.push_back(DevicePathTextAt(*core_, path));
}

void BootSession::UnloadDriver(std::size_t index) {
  Driver& d = drivers_[index];
  UnloadedImage gone{d.name, 0, 0, report_.drivers[index].status};
  if (d.efi) {
    gone.begin = d.efi->Base();
    gone.end = d.efi->AllocationEnd();
    d.efi->Unload();
  } else if (d.host) {
    // A shared object cannot leave while the process may hold pointers into it; its
    // range is marked gone instead.
    std::tie(gone.begin, gone.end) = d.host->Extent();
  }
  report_.drivers[index].note = "unloaded: its entry point returned an error";
  unloaded_->Add(std::move(gone));
}

void BootSession::DispatchBody() {
  for (const std::string& finding : HobFindings(board_)) {
    Trace::Line("finding", "HOBs: " + finding);
    report_.findings.push_back("HOBs: " + finding);
  }
  // What the drivers will find in the ACPI hand-over, as it is when they start: first the
  // pointers its placement rewrote or could not follow.
  for (const BoardHob& hob : board_.hobs.hobs)
    if (const auto* acpi = std::get_if<AcpiTablesHob>(&hob); acpi != nullptr && acpi->rsdp != 0) {
      std::vector<std::string> findings = acpi->findings;
      for (std::string& finding : AcpiHandOverFindings(*core_, acpi->rsdp)) findings.push_back(std::move(finding));
      for (const std::string& finding : findings) {
        Trace::Line("finding", "ACPI hand-over: " + finding);
        report_.findings.push_back("ACPI hand-over: " + finding);
      }
      dsdt_before_ = HandedOverDsdt(*core_, acpi->rsdp);
    }
  std::mt19937_64 rng(options_.seed);
  auto installed = [this](const EFI_GUID& g) {
    void* iface = nullptr;
    return !EfiError(core_->BootServices()->LocateProtocol(&g, nullptr, &iface));
  };
  int order = 0;
  for (;;) {
    std::vector<std::size_t> ready;
    for (std::size_t i = 0; i < drivers_.size(); ++i) {
      if (drivers_[i].started) continue;
      if (!drivers_[i].has_depex) {
        // A driver file without a dependency section waits for every architectural
        // protocol, which this simulator does not provide.
        report_.drivers[i].note = "not dispatched: no dependency section in its volume file";
        continue;
      }
      std::string reason;
      const DepexResult r = EvaluateDepex(drivers_[i].depex, installed, &reason);
      if (r == DepexResult::kTrue) ready.push_back(i);
      if (r == DepexResult::kMalformed) report_.drivers[i].note = "malformed dependency expression: " + reason;
    }
    if (ready.empty()) break;
    // The system must not rely on dispatch order: shuffle the ready set by the seed.
    std::shuffle(ready.begin(), ready.end(), rng);
    for (std::size_t i : ready) StartDriver(i, order++);
  }
  for (std::size_t i = 0; i < drivers_.size(); ++i)
    if (!drivers_[i].started && report_.drivers[i].note.empty())
      report_.drivers[i].note = "not dispatched: dependency never satisfied";
  // After the drivers, the board's other images, each decided by the security services.
  image_sources_->LoadAll("after the drivers");
}

BootSession::WaitMark BootSession::Waits() const {
  return WaitMark{machine_->PollWaits(), core_->StalledNanoseconds(), ServiceMeter::ServiceNs(),
                  ServiceMeter::BlockedNs()};
}

void BootSession::Enter(const void* function, const ImageCallSite& site) {
  const std::string driver = core_->Owners().NameOf(function);
  if (driver == kHostOwner || driver == kCoreOwner) {
    running_calls_.push_back(RunningCall{false, false, kNoHandler, 0, 0, {}, -1});
    return;
  }
  std::size_t handler = kNoHandler;
  int slice = -1;
  // Names for the timeline are built only when one is being recorded.
  const bool timeline = Timeline::Enabled();
  switch (site.kind) {
    case ImageCallKind::kEntryPoint:
      if (timeline) slice = Timeline::Begin(driver, "DriverEntry", "entry point");
      break;
    case ImageCallKind::kNotification: {
      const std::string event = site.group != nullptr ? GuidName(*site.group) : "protocol/timer event";
      auto it = std::find_if(report_.handlers.begin(), report_.handlers.end(),
                             [&](const HandlerRun& h) { return h.driver == driver && h.event == event; });
      if (it == report_.handlers.end()) it = report_.handlers.insert(it, HandlerRun{driver, event, 0, 0});
      ++it->calls;
      handler = static_cast<std::size_t>(it - report_.handlers.begin());
      if (timeline) slice = Timeline::Begin(driver, "notify " + event, "event notification");
      break;
    }
    case ImageCallKind::kCallback:
      if (timeline) slice = Timeline::Begin(driver, "called by the platform", "protocol call");
      break;
  }
  // Reading the thread's CPU clock is a system call: it is read only for the calls whose
  // time is reported, the outermost call into driver code and each event handler.
  const bool timed = driver_code_depth_ == 0 || handler != kNoHandler;
  ++driver_code_depth_;
  ServiceMeter::EnterImage();
  running_calls_.push_back(RunningCall{true, timed, handler, timed ? ThreadCpuMs() : 0, timed ? WallMs() : 0,
                                       timed ? Waits() : WaitMark{}, slice});
}

void BootSession::Leave(const void*) {
  if (running_calls_.empty()) return;
  const RunningCall r = running_calls_.back();
  running_calls_.pop_back();
  if (!r.driver) return;
  --driver_code_depth_;
  ServiceMeter::LeaveImage();
  if (r.timed) {
    const WaitMark w = Waits();
    const double waitMs = (w.polls.host_ns - r.waits.polls.host_ns) / 1e6;
    const double wallMs = WallMs() - r.wall_start_ms;
    const double cpuMs = ThreadCpuMs() - r.cpu_start_ms;
    const double cpu = cpuMs - waitMs;
    if (r.handler != kNoHandler) report_.handlers[r.handler].host_cpu_ms += cpu;
    if (driver_code_depth_ == 0) {
      report_.driver_host_cpu_ms += cpu;
      report_.driver_wait_host_ms += waitMs;
      // Services that only compute are timed on the monotonic clock: time the thread was
      // descheduled (off the processor, but not waiting for the disk) may have fallen in
      // them, so it is taken off their figure rather than the drivers'.
      const double descheduledMs = wallMs - cpuMs - (w.blocked_ns - r.waits.blocked_ns) / 1e6;
      double servicesMs = (w.service_ns - r.waits.service_ns) / 1e6;
      if (descheduledMs > 0) servicesMs -= descheduledMs;
      report_.driver_service_host_ms += std::clamp(servicesMs, 0.0, std::max(cpu, 0.0));
      report_.driver_wait_polls += w.polls.polls - r.waits.polls.polls;
      report_.driver_wait_virtual_ns +=
          (w.polls.virtual_ns - r.waits.polls.virtual_ns) + (w.stalled_ns - r.waits.stalled_ns);
    }
  }
  if (r.slice >= 0) Timeline::End(r.slice);
}

void BootSession::PciEnumerationBody() {
  // The bus driver enumerates (and asks for hot-plug padding) before announcing the end.
  pci_bus_ = RunPciBusDriver(*core_, *machine_, PcieRootBridges(board_.pcie_topology));
  for (const std::string& finding : pci_bus_.findings) {
    Trace::Line("finding", "PCI bus driver: " + finding);
    report_.findings.push_back("PCI bus driver: " + finding);
  }
  core_->InstallProtocol(nullptr, kPciEnumerationCompleteProtocolGuid, nullptr);
  // The platform's image-verification policy is in force from here on.
  core_->InstallProtocol(nullptr, kPolicyStartProtocolGuid, nullptr);
}

void BootSession::EndOfDxeBody() {
  core_->SignalEventGroup(kEventGroupEndOfDxe);
  // Every patched name has been written now: AmlNamePatcher's at its start, AcpiFixups'
  // at end of DXE. Names whose driver did not run are not looked at.
  const AcpiCheck check = CheckAcpiTables(*core_);
  const SimMemoryView memory(*core_);
  const auto dsdt = check.dsdt ? memory.Bytes(check.dsdt->address, check.dsdt->length) : std::nullopt;
  if (!dsdt) return;
  auto ran = [this](const char* driver) {
    for (const DriverRun& d : report_.drivers)
      if (d.name == driver && d.dispatched) return true;
    return false;
  };
  std::vector<PatchedName> names;
  if (ran("AmlNamePatcher"))
    names.insert(names.end(), std::begin(kAmlNamePatcherNames), std::end(kAmlNamePatcherNames));
  if (ran("AcpiFixups")) names.insert(names.end(), std::begin(kAcpiFixupsNames), std::end(kAcpiFixupsNames));
  for (const std::string& finding : PatchedNameFindings(dsdt_before_, *dsdt, names)) {
    Trace::Line("finding", "DSDT: " + finding);
    report_.findings.push_back("DSDT: " + finding);
  }
}

void BootSession::SmmReadyToLockBody() {
  // The notifications run from RestoreTPL: a handler that halts the platform leaves
  // through this frame, which holds nothing to release.
  const EFI_TPL old = core_->Events().Raise(TPL_HIGH_LEVEL);
  core_->InstallProtocol(nullptr, kDxeSmmReadyToLockProtocolGuid, nullptr);
  core_->Events().Restore(old);
  // The boot manager loads the board's other images again, the deferred ones among them.
  image_sources_->LoadAll("after SMM ready-to-lock");
}

void BootSession::BootPhaseSignalBody() {
  // The firmware's own SMBIOS records are in place, and the table published, before the
  // boot manager's phases: ready-to-boot's health records read the system UUID.
  if (EfiError(platform_->PublishSmbios())) report_.problems.push_back("the SMBIOS table could not be published");
  platform_->SignalBootPhase();
}

void BootSession::ReadyToBootBody() {
  mtrrs_before_ = TakeMtrrSnapshot(*machine_);
  core_->SignalEventGroup(kEventGroupReadyToBoot);
  if (options_.sdt_walk) report_.sdt_walk = WalkAcpiNamespace(*core_);
  // Volumes that appear only now, and their images.
  image_sources_->InstallLate("after ready-to-boot");
  // Devices the health table just published has no room or no name for.
  if (PublishedAcpiTable(*core_, "PHAT"))
    for (const std::string& finding : UnwritableHealthRecords(board_.platform_health)) {
      Trace::Line("finding", "PHAT: " + finding);
      report_.findings.push_back("PHAT: " + finding);
    }
  health_->ReadyToBoot();
  health_->LoaderStarted();
}

void BootSession::ExitBootServicesBody() {
  EFI_BOOT_SERVICES* bs = core_->BootServices();
  UINTN size = 0, key = 0, descriptorSize = 0;
  UINT32 version = 0;
  bs->GetMemoryMap(&size, nullptr, &key, &descriptorSize, &version);
  std::vector<std::uint8_t> map(size + 8 * descriptorSize);
  size = map.size();
  bs->GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(map.data()), &key, &descriptorSize, &version);
  EFI_HANDLE image = drivers_.empty() ? nullptr : drivers_.front().handle;
  health_->ExitBootServicesEntry();
  const EFI_STATUS s = bs->ExitBootServices(image, key);
  health_->ExitBootServicesExit();
  if (EfiError(s)) report_.problems.push_back("ExitBootServices failed: status 0x" + std::to_string(s));
  runtime_->SetRuntimePhase(true);
  boot_services_ended_ = true;
}

bool BootSession::RunPhase(const char* name, void (BootSession::*body)()) {
  PhaseRun phase;
  phase.name = name;
  phase.virtual_start_ns = clock_.Nanoseconds();
  phase_ = name;
  bool completed = true;
  const int slice = Timeline::Begin(std::string("phase: ") + name, name, "phase");
  if (setjmp(reset_jump_) == 0) {
    (this->*body)();
  } else {
    // ResetSystem, a halt or a wait for a key the script lacks jumped out of driver code:
    // what was running ends here.
    Timeline::Instant(halted_ ? "halt" : console_stalled_ ? "console script used up" : "ResetSystem", "reset");
    Timeline::CloseAll();
    running_calls_.clear();
    driver_code_depth_ = 0;
    ServiceMeter::Reset();
    if (halted_) {
      std::string codes;
      for (const ReportedStatusCode& c : health_->StatusCodes().Reported())
        codes += " " + HexText(c.type) + "/" + HexText(c.value);
      report_.halted = std::string("halted during ") + name + ": the processor spun on the pause hint with nothing " +
                       "to wait for; status codes reported before:" + (codes.empty() ? " none" : codes);
    } else if (console_stalled_) {
      report_.stopped = std::string("waiting for a key during ") + name + " after the console script was used up";
    } else {
      const auto& r = runtime_->LastReset();
      report_.reset = std::string("ResetSystem during ") + name + (r ? " (" + rt_text::ResetType(r->type) + ")" : "");
    }
    completed = false;
  }
  Timeline::End(slice);
  phase.virtual_end_ns = clock_.Nanoseconds();
  report_.phases.push_back(phase);
  phase_ = nullptr;
  return completed;
}

bool BootSession::Dispatch() { return RunPhase("start-up", &BootSession::DispatchBody); }
bool BootSession::PciEnumerationComplete() {
  return RunPhase("PCI enumeration complete", &BootSession::PciEnumerationBody);
}
bool BootSession::EndOfDxe() { return RunPhase("end of DXE", &BootSession::EndOfDxeBody); }
bool BootSession::SmmReadyToLock() { return RunPhase("SMM ready-to-lock", &BootSession::SmmReadyToLockBody); }
bool BootSession::BootPhaseSignal() { return RunPhase("boot-phase signal", &BootSession::BootPhaseSignalBody); }
bool BootSession::ReadyToBoot() { return RunPhase("ready-to-boot", &BootSession::ReadyToBootBody); }
bool BootSession::ExitBootServices() { return RunPhase("exit boot services", &BootSession::ExitBootServicesBody); }

void BootSession::CollectProblems() {
  report_.service_calls = ServiceFailures::Calls();
  if (const auto& f = ServiceFailures::Injected())
    report_.injected = "call " + std::to_string(f->call) + ": " + f->service + " by " + f->caller + " returned " +
                       StatusText(f->status) + " without doing its work";
  // The core's fault log names each bad free, TPL misuse, call after ExitBootServices
  // and wait that could never end.
  for (const std::string& fault : core_->FaultLog()) report_.problems.push_back(fault);
  for (const MsrFault& f : machine_->MsrFaults())
    report_.problems.push_back("MSR " + std::string(f.write ? "write" : "read") + " of unknown index " +
                               std::to_string(f.index));
  for (const PcdFault& f : pcd_->Faults())
    report_.problems.push_back(std::string("configuration value fault in ") + f.operation + " token " +
                               std::to_string(f.token));
}

void BootSession::CollectPlatformOutput() {
  report_.image_loads = image_sources_->ReportLines();
  report_.execution_table = image_sources_->ExecutionTableReport();
  for (const MeasureRequest& m : image_policy_->Requests()) {
    std::ostringstream hex, text, error;
    for (std::uint8_t b : m.path) hex << "0123456789ABCDEF"[b >> 4] << "0123456789ABCDEF"[b & 15];
    std::string path = "(no path)";
    if (!m.path.empty() && RunDevpathCommand(hex.str(), false, false, false, text, error) == kDevpathOk) {
      path = text.str();
      while (!path.empty() && path.back() == '\n') path.pop_back();
    }
    report_.measurements.push_back(m.disk
                                       ? "disk " + path
                                       : "image " + path + ", " + std::to_string(m.image_size) + " bytes, linked at " +
                                             HexText(m.link_address) + ", subsystem " + std::to_string(m.image_type));
  }
  for (const EntryListSubmission& list : entry_list_->Submissions()) {
    std::string text = "count " + std::to_string(list.count) + ":";
    for (std::size_t i = 0; i < list.entries.size(); ++i) {
      char byte[4];
      std::snprintf(byte, sizeof byte, "%s%02X", i % 16 == 0 ? " " : "", list.entries[i]);
      text += byte;
    }
    report_.entry_lists.push_back(text);
  }
  for (const PcdWrite& w : pcd_->Writes()) {
    std::string text = "token " + std::to_string(w.token) + " = ";
    if (w.type == PcdType::kPointer) {
      text += std::to_string(w.bytes.size()) + " bytes";
    } else if (const std::string image = core_->Owners().NameOf(reinterpret_cast<const void*>(w.value));
               w.value != 0 && image != kHostOwner) {
      // An address inside a driver image: which image, not where it happened to load.
      text += "an address in " + image;
    } else if (const auto held = pcd_->StorageAt(w.value); w.value != 0 && held) {
      // The address of a configuration value: the simulator's own memory, which moves
      // from run to run.
      text += held->offset == 0 ? "the address of token " + std::to_string(held->token) + "'s value"
                                : "an address in token " + std::to_string(held->token) + "'s value";
    } else {
      text += HexText(w.value);
    }
    if (EfiError(w.status)) text += " (refused: " + StatusText(w.status) + ")";
    report_.config_writes.push_back(text);
  }
  report_.setup_overrides = OverrideArraysText(ReadPublishedOverrideArrays(*pcd_, *core_));
}

BootReport BootSession::Interrupted(const std::string& cause) {
  mtrrs_after_ = TakeMtrrSnapshot(*machine_);
  CollectProblems();
  CollectPlatformOutput();
  report_.problems.push_back(cause + (phase_ != nullptr ? std::string(" during ") + phase_ : std::string()));
  return report_;
}

BootReport BootSession::Run() {
  Dispatch() && PciEnumerationComplete() && EndOfDxe() && SmmReadyToLock() && BootPhaseSignal() && ReadyToBoot() &&
      ExitBootServices();
  mtrrs_after_ = TakeMtrrSnapshot(*machine_);
  CollectProblems();
  CollectPlatformOutput();
  return report_;
}

}  // namespace sim
