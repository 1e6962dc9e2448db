#include "sim/emu/guest_cpu.h"

#include <link.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unicorn/unicorn.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>

#include "sim/emu/host_call.h"

namespace sim {

namespace {

constexpr std::uint64_t kPage = 4096;
// The guard below the guest stack: address space reserved without access, so that
// nothing else of the process can lie there and a frame that overruns the stack faults
// in it instead of landing on host memory the guest may be shown.
constexpr std::uint64_t kGuard = 16ull << 20;
// The sentinel return address of a call at depth d is kSentinel + 16 * d: canonical,
// never mapped.
constexpr std::uint64_t kSentinel = 0x00007FFFFFFF0000ull;
constexpr std::uint64_t kSentinelSpan = 0x10000;
// The board's MMIO hole below 4 GiB: every access there reaches the machine model,
// which answers undecoded addresses with all ones as a floating bus does.
constexpr std::uint64_t kMmioHoleBase = 0xC0000000ull;
constexpr std::uint64_t kMmioHoleSize = 0x40000000ull;
// Bytes of an interface or service table searched for host entry points, and the
// window of host memory behind its pointer that the guest may read.
constexpr std::size_t kWindow = 1024;
// Stack arguments passed on to a host function (enough for the longest variadic
// protocol list the core accepts).
constexpr std::size_t kMaxStackArgs = 136;
// With a debugger attached, the blocks run between two looks for its interrupt request.
constexpr unsigned kInterruptPollBlocks = 4096;
// The breakpoint table's entry for the step hook: a code hook on every address while the
// debugger steps, under a key no instruction has. (The emulator's own instruction count
// is not used: ending a counted run flushes its whole translation buffer, seconds under
// the sanitizers.)
constexpr std::uint64_t kStepHookKey = ~0ull;

std::string Hex(std::uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%" PRIX64, v);
  return text;
}

// The process's own id, asked once (and again in a forked child): the C library does not
// keep it, and the reads and writes below are made on every call into an image.
pid_t self_pid = 0;

pid_t SelfPid() {
  static const bool registered = [] {
    self_pid = getpid();
    return pthread_atfork(nullptr, nullptr, [] { self_pid = getpid(); }) == 0;
  }();
  (void)registered;
  return self_pid;
}

// Copies from our own address space without faulting: short when memory ends.
std::size_t SafeRead(std::uint64_t address, void* out, std::size_t length) {
  iovec local{out, length};
  iovec remote{reinterpret_cast<void*>(address), length};
  const ssize_t n = process_vm_readv(SelfPid(), &local, 1, &remote, 1, 0);
  return n < 0 ? 0 : static_cast<std::size_t>(n);
}

// Writes back into our own address space without faulting (the same bytes, to learn
// whether a page is writable): short when memory ends or is read-only.
std::size_t SafeWrite(std::uint64_t address, const void* bytes, std::size_t length) {
  iovec local{const_cast<void*>(bytes), length};
  iovec remote{reinterpret_cast<void*>(address), length};
  const ssize_t n = process_vm_writev(SelfPid(), &local, 1, &remote, 1, 0);
  return n < 0 ? 0 : static_cast<std::size_t>(n);
}

int CollectMainText(dl_phdr_info* info, std::size_t, void* out) {
  auto* ranges = static_cast<std::vector<std::uint64_t>*>(out);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || (ph.p_flags & PF_X) == 0) continue;
    ranges->push_back(info->dlpi_addr + ph.p_vaddr);
    ranges->push_back(info->dlpi_addr + ph.p_vaddr + ph.p_memsz);
  }
  return 1;  // the main program comes first; stop after it
}

}  // namespace

GuestCpu::GuestCpu(DxeCore& core, Machine& machine, const GuestCpuOptions& options)
    : core_(core), machine_(machine), options_(options) {}

std::unique_ptr<GuestEngine> GuestEngine::Open(const GuestCpuOptions& options, std::string* error) {
  std::unique_ptr<GuestEngine> engine(new GuestEngine());
  uc_engine* uc = nullptr;
  if (uc_open(UC_ARCH_X86, UC_MODE_64, &uc) != UC_ERR_OK) {
    *error = "cannot open the x86-64 emulator";
    return nullptr;
  }
  engine->uc_ = uc;
  const std::uint64_t stack = (options.stack_size + kPage - 1) & ~(kPage - 1);
  void* mapping = mmap(nullptr, kGuard + stack, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) {
    *error = "cannot reserve the guest stack";
    return nullptr;
  }
  engine->stack_mapping_ = static_cast<std::uint8_t*>(mapping);
  mprotect(engine->stack_mapping_ + kGuard, stack, PROT_READ | PROT_WRITE);
  engine->stack_low_ = reinterpret_cast<std::uint64_t>(engine->stack_mapping_) + kGuard;
  engine->stack_top_ = engine->stack_low_ + stack;
  if (uc_mem_map_ptr(uc, engine->stack_low_, stack, UC_PROT_READ | UC_PROT_WRITE, engine->stack_mapping_ + kGuard) !=
      UC_ERR_OK) {
    *error = "cannot map the guest stack";
    return nullptr;
  }
  return engine;
}

GuestEngine::~GuestEngine() {
  if (uc_ != nullptr) uc_close(uc_);
  if (stack_mapping_ != nullptr) munmap(stack_mapping_, kGuard + (stack_top_ - stack_low_));
}

std::unique_ptr<GuestCpu> GuestCpu::Create(DxeCore& core, Machine& machine, const GuestCpuOptions& options,
                                           std::string* error, std::unique_ptr<GuestEngine> engine) {
  if (!engine) engine = GuestEngine::Open(options, error);
  if (!engine) return nullptr;
  std::unique_ptr<GuestCpu> cpu(new GuestCpu(core, machine, options));
  if (!cpu->Attach(std::move(engine), error)) return nullptr;
  SetImageCallGate(cpu.get());
  core.Owners().SetGuestCallSite(EfiapiCallSite());
  return cpu;
}

bool GuestCpu::Attach(std::unique_ptr<GuestEngine> engine, std::string* error) {
  dl_iterate_phdr(CollectMainText, &host_text_);
  engine_ = std::move(engine);
  uc_ = engine_->uc_;
  stack_low_ = engine_->stack_low_;
  stack_top_ = engine_->stack_top_;
  uc_hook h = 0;
  bool ok = uc_hook_add(uc_, &h, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT, reinterpret_cast<void*>(OnUnmapped), this, 1,
                        0) == UC_ERR_OK;
  ok = ok && uc_hook_add(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void*>(OnIn), this, 1, 0, UC_X86_INS_IN) == UC_ERR_OK;
  ok =
      ok && uc_hook_add(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void*>(OnOut), this, 1, 0, UC_X86_INS_OUT) == UC_ERR_OK;
  ok = ok &&
       uc_hook_add(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void*>(OnCpuid), this, 1, 0, UC_X86_INS_CPUID) == UC_ERR_OK;
  ok = ok && uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(OnBlock), this, 1, 0) == UC_ERR_OK;
  ok = ok && MapMmio(kMmioHoleBase, kMmioHoleSize);
  if (!ok) {
    *error = "cannot install the emulator's hooks";
    return false;
  }
  return true;
}

GuestCpu::~GuestCpu() {
  if (CurrentImageCallGate() == this) SetImageCallGate(nullptr);
  core_.Owners().SetGuestCallSite(nullptr);
  for (ActiveRun& run : runs_)
    if (run.saved != nullptr) uc_context_free(run.saved);
  engine_.reset();
}

std::uint64_t GuestCpu::Reg(int id) const {
  std::uint64_t v = 0;
  uc_reg_read(uc_, id, &v);
  return v;
}

void GuestCpu::SetReg(int id, std::uint64_t value) { uc_reg_write(uc_, id, &value); }

const GuestCpu::Image* GuestCpu::ImageAt(std::uint64_t address) const {
  auto it = images_.upper_bound(address);
  if (it == images_.begin()) return nullptr;
  --it;
  return address < it->second.end ? &it->second : nullptr;
}

std::string GuestCpu::Where(std::uint64_t address) const {
  auto it = images_.upper_bound(address);
  if (it != images_.begin() && address < std::prev(it)->second.end)
    return std::prev(it)->second.name + "+" + Hex(address - std::prev(it)->first);
  return Hex(address);
}

void GuestCpu::ReportFault(const std::string& what) {
  ++stats_.faults;
  core_.Faults().Report(sim::Fault::kGuest, what);
}

void GuestCpu::AddImage(const std::string& name, std::uint64_t base, std::uint64_t size,
                        std::span<const PrivilegedInstruction> privileged) {
  RemoveImage(base);
  Image image;
  image.name = name;
  image.end = base + size;
  auto* hooked = new std::vector<HookedInstruction>();
  for (const PrivilegedInstruction& p : privileged) hooked->push_back(HookedInstruction{this, p});
  image.privileged.reset(hooked);
  for (HookedInstruction& h : *hooked) {
    uc_hook handle = 0;
    if (uc_hook_add(uc_, &handle, UC_HOOK_CODE, reinterpret_cast<void*>(OnPrivileged), &h, h.p.address, h.p.address) ==
        UC_ERR_OK)
      image.hooks.push_back(handle);
  }
  uc_ctl_remove_cache(uc_, base, base + size);
  core_.Owners().RegisterRange(name, base, size);
  images_.emplace(base, std::move(image));
  if (debugger_ != nullptr) DebugStop(GuestStop::kLibrary);
}

void GuestCpu::RemoveImage(std::uint64_t base) {
  auto it = images_.find(base);
  if (it == images_.end()) return;
  for (uc_hook h : it->second.hooks) uc_hook_del(uc_, h);
  if (!closing_) uc_ctl_remove_cache(uc_, base, it->second.end);
  core_.Owners().UnregisterRange(base);
  images_.erase(it);
  if (debugger_ != nullptr && !closing_) DebugStop(GuestStop::kLibrary);
}

void GuestCpu::RevokeRange(std::uint64_t base, std::uint64_t size) {
  // A chunk the guest never touched is not mapped yet, and mapping it on demand later
  // would bring the range back: each chunk of the range is mapped first.
  for (std::uint64_t chunk = base & ~(Arena::kChunk - 1); chunk < base + size; chunk += Arena::kChunk) {
    if (!core_.Memory().arena().Committed(chunk)) return;
    if (std::find(arena_chunks_.begin(), arena_chunks_.end(), chunk) == arena_chunks_.end() &&
        uc_mem_map_ptr(uc_, chunk, Arena::kChunk, UC_PROT_ALL, reinterpret_cast<void*>(chunk)) == UC_ERR_OK)
      arena_chunks_.push_back(chunk);
  }
  // The translations go first: the emulator frees a page's write-tracking state only when
  // its translated code is invalidated while the page is still mapped.
  uc_ctl_remove_cache(uc_, base, base + size);
  uc_mem_protect(uc_, base, size, UC_PROT_NONE);
}

bool GuestCpu::Owns(const void* function) const {
  return ImageAt(reinterpret_cast<std::uint64_t>(function)) != nullptr;
}

bool GuestCpu::InHostCode(const void* function) const {
  const auto a = reinterpret_cast<std::uint64_t>(function);
  for (std::size_t i = 0; i + 1 < host_text_.size(); i += 2)
    if (a >= host_text_[i] && a < host_text_[i + 1]) return true;
  return false;
}

std::uint64_t GuestCpu::Refuse(const void* function) {
  ReportFault("the simulator was handed " + Hex(reinterpret_cast<std::uint64_t>(function)) +
              " as a function, an address in no image and no simulator code; the call was not made");
  return EFI_ABORTED;
}

// ---- Memory on demand ----

bool GuestCpu::MapMmio(std::uint64_t base, std::uint64_t size) {
  for (const auto& [b, s] : mmio_ranges_)
    if (base < b + s && b < base + size) return false;
  auto region = std::make_unique<MmioRegion>(MmioRegion{this, base});
  if (uc_mmio_map(uc_, base, size, reinterpret_cast<uc_cb_mmio_read_t>(OnMmioRead), region.get(),
                  reinterpret_cast<uc_cb_mmio_write_t>(OnMmioWrite), region.get()) != UC_ERR_OK)
    return false;
  // No access is allowed to the region, so every access first reaches the protection
  // hook whole (width and value), and is then let through to the callbacks in 4-byte
  // halves. A read or write hook would do the same, but the emulator then sends every
  // load and store of the guest, RAM included, through its slow path.
  mmio_regions_.push_back(std::move(region));
  if (uc_mem_protect(uc_, base, size, UC_PROT_NONE) != UC_ERR_OK) {
    uc_mem_unmap(uc_, base, size);
    return false;
  }
  mmio_ranges_.emplace_back(base, size);
  return true;
}

std::vector<std::uint64_t> GuestCpu::HostWindows() const {
  std::vector<std::uint64_t> windows;
  EFI_SYSTEM_TABLE* st = const_cast<DxeCore&>(core_).SystemTable();
  windows.push_back(reinterpret_cast<std::uint64_t>(st));
  windows.push_back(reinterpret_cast<std::uint64_t>(st->BootServices));
  windows.push_back(reinterpret_cast<std::uint64_t>(st->RuntimeServices));
  windows.push_back(reinterpret_cast<std::uint64_t>(st->ConIn));
  windows.push_back(reinterpret_cast<std::uint64_t>(st->ConOut));
  windows.push_back(reinterpret_cast<std::uint64_t>(st->StdErr));
  for (UINTN i = 0; st->ConfigurationTable != nullptr && i < st->NumberOfTableEntries; ++i)
    windows.push_back(reinterpret_cast<std::uint64_t>(st->ConfigurationTable[i].VendorTable));
  const_cast<DxeCore&>(core_).Protocols().ForEachInterface(
      [&](const void* interface) { windows.push_back(reinterpret_cast<std::uint64_t>(interface)); });
  return windows;
}

bool GuestCpu::ExposeHostData(std::uint64_t address) {
  // Host memory the simulator hands out (its protocol structures, values it returns by
  // pointer, the out-parameters of host code calling an image) is reachable one page at
  // a time. Only memory the host process can read qualifies, and a page it cannot write
  // is shown read-only, so that a guest write there is a fault and not a crash of the
  // simulator. The pages stay mapped across calls (remapping them on every call costs
  // more than the calls) and are checked before each outermost call: one the process
  // no longer has is dropped.
  if (core_.Memory().arena().Contains(address, 1)) return false;
  const std::uint64_t page = address & ~(kPage - 1);
  std::uint8_t probe = 0;
  if (host_pages_.count(page) != 0 || SafeRead(page, &probe, 1) != 1) return false;
  const std::uint32_t prot = SafeWrite(page, &probe, 1) == 1 ? UC_PROT_READ | UC_PROT_WRITE : UC_PROT_READ;
  if (uc_mem_map_ptr(uc_, page, kPage, prot, reinterpret_cast<void*>(page)) != UC_ERR_OK) return false;
  host_pages_.insert(page);
  return true;
}

void GuestCpu::DropVanishedHostPages() {
  // One read of a byte from every page in a single system call; it stops at the first
  // page the process no longer has, which goes, and the rest is read again.
  std::vector<std::uint64_t> pages(host_pages_.begin(), host_pages_.end());
  std::vector<std::uint8_t> probes(std::min<std::size_t>(pages.size(), IOV_MAX));
  std::vector<iovec> remote(probes.size());
  std::size_t next = 0;
  while (next < pages.size()) {
    const std::size_t count = std::min<std::size_t>(pages.size() - next, IOV_MAX);
    for (std::size_t i = 0; i < count; ++i) remote[i] = iovec{reinterpret_cast<void*>(pages[next + i]), 1};
    iovec local{probes.data(), count};
    const ssize_t n = process_vm_readv(SelfPid(), &local, 1, remote.data(), count, 0);
    const std::size_t readable = n < 0 ? 0 : static_cast<std::size_t>(n);
    next += readable;
    if (readable == count) continue;
    // The page at `next` is gone (or the read failed there: checked alone).
    std::uint8_t probe = 0;
    if (SafeRead(pages[next], &probe, 1) != 1) {
      uc_mem_unmap(uc_, pages[next], kPage);
      host_pages_.erase(pages[next]);
    }
    ++next;
  }
}

bool GuestCpu::MapOnDemand(int type, std::uint64_t address) {
  const Arena& arena = core_.Memory().arena();
  if (arena.Committed(address)) {
    const std::uint64_t chunk = address & ~(Arena::kChunk - 1);
    if (uc_mem_map_ptr(uc_, chunk, Arena::kChunk, UC_PROT_ALL, reinterpret_cast<void*>(chunk)) == UC_ERR_OK) {
      arena_chunks_.push_back(chunk);
      return true;
    }
    return false;
  }
  if (type == UC_MEM_READ_UNMAPPED || type == UC_MEM_WRITE_UNMAPPED) {
    if (auto range = machine_.MmioRangeAt(address)) {
      const std::uint64_t base = range->first & ~(kPage - 1);
      const std::uint64_t end = (range->first + range->second + kPage - 1) & ~(kPage - 1);
      if (MapMmio(base, end - base)) return true;
    }
    if (ExposeHostData(address)) return true;
  }
  return false;
}

bool GuestCpu::IsHostEntry(std::uint64_t address) {
  if (host_entries_.count(address) != 0) return true;
  auto inText = [this](std::uint64_t a) { return InHostCode(reinterpret_cast<const void*>(a)); };
  if (!inText(address)) return false;
  // Register every host function named by a service table or an installed interface.
  for (std::uint64_t w : HostWindows()) {
    if (w == 0) continue;
    std::uint64_t words[kWindow / 8];
    const std::size_t n = SafeRead(w, words, sizeof words) / 8;
    for (std::size_t i = 0; i < n; ++i)
      if (inText(words[i])) host_entries_.insert(words[i]);
  }
  return host_entries_.count(address) != 0;
}

// ---- Hooks ----

bool GuestCpu::OnUnmapped(uc_struct*, int type, std::uint64_t address, int size, std::int64_t value, void* self) {
  auto* cpu = static_cast<GuestCpu*>(self);
  if ((type == UC_MEM_READ_PROT || type == UC_MEM_WRITE_PROT) && cpu->InMmio(address)) {
    cpu->BeginMmioAccess(type == UC_MEM_WRITE_PROT, address, size, value);
    return true;
  }
  if ((type == UC_MEM_READ_UNMAPPED || type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_FETCH_UNMAPPED) &&
      cpu->MapOnDemand(type, address))
    return true;
  cpu->fault_address_ = address;
  cpu->fault_type_ = type;
  return false;
}

bool GuestCpu::InMmio(std::uint64_t address) const {
  for (const auto& [base, size] : mmio_ranges_)
    if (address - base < size) return true;
  return false;
}

void GuestCpu::BeginMmioAccess(bool write, std::uint64_t address, int size, std::int64_t value) {
  const auto width = static_cast<std::uint8_t>(size);
  if (!write) {
    pending_read_ = PendingMmio{true, address, static_cast<unsigned>(size), machine_.MmioRead(address, width)};
  } else {
    const std::uint64_t v =
        size >= 8 ? static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value) & ((1ull << (8 * size)) - 1);
    pending_write_ = PendingMmio{true, address, static_cast<unsigned>(size), v};
    machine_.MmioWrite(address, width, v);
  }
}

std::uint64_t GuestCpu::OnMmioRead(uc_struct*, std::uint64_t offset, unsigned size, void* region) {
  auto* r = static_cast<MmioRegion*>(region);
  GuestCpu* cpu = r->cpu;
  const std::uint64_t address = r->base + offset;
  const PendingMmio& p = cpu->pending_read_;
  if (p.valid && address >= p.address && address + size <= p.address + p.size) {
    const std::uint64_t shifted = p.value >> (8 * (address - p.address));
    return size >= 8 ? shifted : shifted & ((1ull << (8 * size)) - 1);
  }
  return cpu->machine_.MmioRead(address, static_cast<std::uint8_t>(size));
}

void GuestCpu::OnMmioWrite(uc_struct*, std::uint64_t offset, unsigned size, std::uint64_t value, void* region) {
  auto* r = static_cast<MmioRegion*>(region);
  GuestCpu* cpu = r->cpu;
  const std::uint64_t address = r->base + offset;
  const PendingMmio& p = cpu->pending_write_;
  if (p.valid && address >= p.address && address + size <= p.address + p.size) return;
  cpu->machine_.MmioWrite(address, static_cast<std::uint8_t>(size), value);
}

std::uint32_t GuestCpu::OnIn(uc_struct*, std::uint32_t port, int size, void* self) {
  auto* cpu = static_cast<GuestCpu*>(self);
  ++cpu->stats_.io;
  return static_cast<std::uint32_t>(
      cpu->machine_.IoRead(static_cast<std::uint16_t>(port), static_cast<std::uint8_t>(size)));
}

void GuestCpu::OnOut(uc_struct*, std::uint32_t port, int size, std::uint32_t value, void* self) {
  auto* cpu = static_cast<GuestCpu*>(self);
  ++cpu->stats_.io;
  cpu->machine_.IoWrite(static_cast<std::uint16_t>(port), static_cast<std::uint8_t>(size), value);
}

int GuestCpu::OnCpuid(uc_struct*, void* self) {
  auto* cpu = static_cast<GuestCpu*>(self);
  const auto r = cpu->machine_.Cpuid(static_cast<std::uint32_t>(cpu->Reg(UC_X86_REG_RAX)),
                                     static_cast<std::uint32_t>(cpu->Reg(UC_X86_REG_RCX)));
  cpu->SetReg(UC_X86_REG_RAX, r[0]);
  cpu->SetReg(UC_X86_REG_RBX, r[1]);
  cpu->SetReg(UC_X86_REG_RCX, r[2]);
  cpu->SetReg(UC_X86_REG_RDX, r[3]);
  return 1;  // the instruction's own result is not wanted
}

namespace {
void (*gBlockObserver)(std::uint64_t address) = nullptr;
}  // namespace

void GuestCpu::SetBlockObserver(void (*observer)(std::uint64_t address)) { gBlockObserver = observer; }

void GuestCpu::OnBlock(uc_struct* uc, std::uint64_t address, std::uint32_t, void* self) {
  if (gBlockObserver != nullptr) gBlockObserver(address);
  auto* cpu = static_cast<GuestCpu*>(self);
  if (++cpu->blocks_ > cpu->options_.block_budget && cpu->stop_ == Stop::kNone) {
    cpu->stop_ = Stop::kBudget;
    uc_emu_stop(uc);
  }
  if (cpu->debugger_ != nullptr && --cpu->poll_countdown_ == 0) {
    cpu->poll_countdown_ = kInterruptPollBlocks;
    if (cpu->stop_ == Stop::kNone && cpu->debugger_->InterruptRequested()) {
      cpu->stop_ = Stop::kDebugger;
      cpu->debug_why_ = GuestStop::kInterrupt;
      uc_emu_stop(uc);
    }
  }
}

void GuestCpu::OnPrivileged(uc_struct*, std::uint64_t address, std::uint32_t, void* instruction) {
  auto* h = static_cast<HookedInstruction*>(instruction);
  // A breakpoint on a privileged instruction stops before it is emulated.
  if (h->cpu->debugger_ != nullptr && h->cpu->BreakHere(address)) return;
  h->cpu->Emulate(h->p);
}

void GuestCpu::OnBreakpoint(uc_struct*, std::uint64_t address, std::uint32_t, void* self) {
  auto* cpu = static_cast<GuestCpu*>(self);
  // A privileged instruction's hook runs first and may have emulated it already.
  if (cpu->Reg(UC_X86_REG_RIP) != address) return;
  cpu->BreakHere(address);
}

bool GuestCpu::BreakHere(std::uint64_t address) {
  const bool breakpoint = breakpoints_.count(address) != 0;
  if (debugger_ == nullptr || (!breakpoint && !stepping_)) return false;
  if (stop_ == Stop::kDebugger) return true;  // a second hook at the same address
  if (stop_ != Stop::kNone) return false;
  if (address == skip_break_) {
    skip_break_ = 0;
    return false;
  }
  stop_ = Stop::kDebugger;
  debug_why_ = breakpoint ? GuestStop::kBreakpoint : GuestStop::kStep;
  uc_emu_stop(uc_);
  return true;
}

void GuestCpu::Emulate(const PrivilegedInstruction& p) {
  ++stats_.privileged;
  switch (p.kind) {
    case PrivilegedKind::kRdmsr: {
      const std::uint64_t v = machine_.MsrRead(static_cast<std::uint32_t>(Reg(UC_X86_REG_RCX)));
      SetReg(UC_X86_REG_RAX, v & 0xFFFFFFFFu);
      SetReg(UC_X86_REG_RDX, v >> 32);
      break;
    }
    case PrivilegedKind::kWrmsr:
      machine_.MsrWrite(static_cast<std::uint32_t>(Reg(UC_X86_REG_RCX)),
                        (Reg(UC_X86_REG_RDX) << 32) | (Reg(UC_X86_REG_RAX) & 0xFFFFFFFFu));
      break;
    case PrivilegedKind::kCrRead:
      SetReg(p.reg, machine_.CrRead(p.cr));
      break;
    case PrivilegedKind::kCrWrite:
      machine_.CrWrite(p.cr, Reg(p.reg));
      break;
    case PrivilegedKind::kWbinvd:
      machine_.Wbinvd();
      break;
    case PrivilegedKind::kCli:
      machine_.SetInterrupts(false);
      break;
    case PrivilegedKind::kSti:
      machine_.SetInterrupts(true);
      break;
    case PrivilegedKind::kPause:
      machine_.Pause();
      break;
    case PrivilegedKind::kPushfq: {
      const std::uint64_t flags = machine_.FlagsRead();
      const std::uint64_t rsp = Reg(UC_X86_REG_RSP) - 8;
      if (uc_mem_write(uc_, rsp, &flags, 8) != UC_ERR_OK) {
        // Leave the instruction to fault on the same write.
        return;
      }
      SetReg(UC_X86_REG_RSP, rsp);
      break;
    }
  }
  SetReg(UC_X86_REG_RIP, p.address + p.size);
}

// ---- Calls ----

bool GuestCpu::CallHost(std::uint64_t target) {
  const std::uint64_t rsp = Reg(UC_X86_REG_RSP);
  std::uint64_t ret = 0;
  if (uc_mem_read(uc_, rsp, &ret, 8) != UC_ERR_OK) {
    ReportFault("call to " + Hex(target) + " with the stack pointer " + Hex(rsp) + " outside mapped memory");
    return false;
  }
  const std::uint64_t regs[4] = {Reg(UC_X86_REG_RCX), Reg(UC_X86_REG_RDX), Reg(UC_X86_REG_R8), Reg(UC_X86_REG_R9)};
  std::uint64_t args[kMaxStackArgs];
  std::size_t count = kMaxStackArgs;
  const std::uint64_t first = rsp + 8 + 32;
  if (first >= stack_low_ && first <= stack_top_) count = std::min<std::size_t>(count, (stack_top_ - first) / 8);
  while (count > 0 && uc_mem_read(uc_, first, args, count * 8) != UC_ERR_OK) count /= 2;
  ++stats_.host_calls;
  core_.Owners().PushGuestReturn(reinterpret_cast<const void*>(ret));
  const std::uint64_t result = SimCallEfiapi(reinterpret_cast<const void*>(target), regs, args, count);
  core_.Owners().PopGuestReturn();
  SetReg(UC_X86_REG_RAX, result);
  SetReg(UC_X86_REG_RSP, rsp + 8);
  SetReg(UC_X86_REG_RIP, ret);
  return true;
}

void GuestCpu::DropStaleRuns(std::uintptr_t frame, bool inclusive) {
  // A host function may leave by longjmp (ResetSystem ends the boot that way), skipping
  // the end of the runs it was nested in. A live run's host frame is an ancestor of the
  // frame given, so it lies at a higher address.
  while (!runs_.empty() && (runs_.back().frame < frame || (inclusive && runs_.back().frame == frame))) {
    if (runs_.back().saved != nullptr) uc_context_free(runs_.back().saved);
    core_.Owners().TruncateGuestReturns(runs_.back().guest_returns);
    runs_.pop_back();
  }
}

std::uint64_t GuestCpu::Call(const void* function, std::span<const std::uint64_t> args) {
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  DropStaleRuns(here, true);
  const std::uint64_t target = reinterpret_cast<std::uint64_t>(function);
  if (runs_.size() >= options_.max_depth) {
    ReportFault("call into " + Where(target) + " beyond the nesting limit of " + std::to_string(options_.max_depth));
    return EFI_ABORTED;
  }
  ++stats_.guest_calls;
  if (runs_.empty()) DropVanishedHostPages();
  ActiveRun run;
  run.frame = here;
  run.guest_returns = core_.Owners().GuestReturnDepth();
  std::uint64_t start = stack_top_;
  if (!runs_.empty()) {
    uc_context_alloc(uc_, &run.saved);
    uc_context_save(uc_, run.saved);
    // Below the interrupted guest's frame; the images are built without a red zone,
    // the margin is for safety.
    const std::uint64_t rsp = Reg(UC_X86_REG_RSP);
    if (rsp > stack_low_ && rsp <= stack_top_) start = rsp - 128;
  } else {
    blocks_ = 0;
  }
  const unsigned depth = static_cast<unsigned>(runs_.size());
  runs_.push_back(run);

  const std::size_t stackArgs = args.size() > 4 ? args.size() - 4 : 0;
  const std::uint64_t frame = (start - 32 - 8 * stackArgs) & ~15ull;
  const std::uint64_t rsp = frame - 8;
  const std::uint64_t sentinel = kSentinel + 16ull * depth;
  std::uint64_t result = EFI_ABORTED;
  bool placed = uc_mem_write(uc_, rsp, &sentinel, 8) == UC_ERR_OK;
  for (std::size_t i = 0; placed && i < stackArgs; ++i)
    placed = uc_mem_write(uc_, frame + 32 + 8 * i, &args[4 + i], 8) == UC_ERR_OK;
  if (!placed) {
    ReportFault("no room on the guest stack for a call into " + Where(target));
  } else {
    const int argRegs[4] = {UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_R8, UC_X86_REG_R9};
    for (std::size_t i = 0; i < 4; ++i) SetReg(argRegs[i], i < args.size() ? args[i] : 0);
    SetReg(UC_X86_REG_RSP, rsp);
    SetReg(UC_X86_REG_RFLAGS, 0x2);
    result = Run(target, sentinel);
  }

  DropStaleRuns(here, false);
  if (!runs_.empty() && runs_.back().frame == here) {
    if (runs_.back().saved != nullptr) {
      uc_context_restore(uc_, runs_.back().saved);
      uc_context_free(runs_.back().saved);
    }
    runs_.pop_back();
  }
  return result;
}

std::uint64_t GuestCpu::Run(std::uint64_t target, std::uint64_t sentinel) {
  // A host function called from here may leave by longjmp (ResetSystem, a console out of
  // keys): nothing with a destructor may be alive across CallHost, so the texts of the
  // fault reports are made only where a fault is reported.
  std::uint64_t rip = target;
  if (debugger_ != nullptr && stepping_) {
    // A step that left the guest (its call returned to the simulator) ends before the
    // next call's first instruction.
    SetReg(UC_X86_REG_RIP, rip);
    DebugStop(GuestStop::kStep);
    rip = Reg(UC_X86_REG_RIP);
  }
  for (;;) {
    stop_ = Stop::kNone;
    fault_type_ = 0;
    if (debugger_ != nullptr && stepping_ && breakpoints_.count(kStepHookKey) == 0) {
      uc_hook hook = 0;
      if (uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(OnBreakpoint), this, 1, 0) == UC_ERR_OK)
        breakpoints_.emplace(kStepHookKey, hook);
    }
    // A step passes the instruction it starts at (as a resumed breakpoint is passed) and
    // stops before the next one.
    if (debugger_ != nullptr && stepping_) skip_break_ = rip;
    const uc_err err = uc_emu_start(uc_, rip, 0, 0, 0);
    rip = Reg(UC_X86_REG_RIP);
    if (stop_ == Stop::kBudget) {
      ReportFault("a call into " + Where(target) + " ran past the budget of " + std::to_string(options_.block_budget) +
                  " blocks (a hang?) at " + Where(rip));
      return EFI_ABORTED;
    }
    if (stop_ == Stop::kDebugger) {
      DebugStop(debug_why_);
      rip = Reg(UC_X86_REG_RIP);
      continue;
    }
    // A host function on a page the guest was given to read faults as a protected fetch.
    if (err == UC_ERR_FETCH_UNMAPPED || (err == UC_ERR_FETCH_PROT && host_pages_.count(rip & ~(kPage - 1)) != 0)) {
      if (rip == sentinel) return Reg(UC_X86_REG_RAX);
      if (rip >= kSentinel && rip < kSentinel + kSentinelSpan) {
        ReportFault("a call into " + Where(target) + " returned past its own frame");
        return EFI_ABORTED;
      }
      if (IsHostEntry(rip)) {
        if (!CallHost(rip)) return EFI_ABORTED;
        // A step over a call into the simulator ends at its return address.
        if (debugger_ != nullptr && stepping_) DebugStop(GuestStop::kStep);
        rip = Reg(UC_X86_REG_RIP);
        continue;
      }
      ReportFault("call to an unknown address " + Hex(rip) + " in a call into " + Where(target));
      return EFI_ABORTED;
    }
    const std::uint64_t rsp = Reg(UC_X86_REG_RSP);
    std::string what;
    if (err == UC_ERR_READ_UNMAPPED || err == UC_ERR_WRITE_UNMAPPED || err == UC_ERR_WRITE_PROT ||
        err == UC_ERR_READ_PROT || err == UC_ERR_FETCH_PROT) {
      const bool overflow =
          rsp < stack_low_ + 8 || (fault_address_ < stack_low_ && fault_address_ + kGuard >= stack_low_);
      if (overflow)
        what = "stack overflow into the guard below the guest stack (" + Hex(fault_address_) + ")";
      else
        what = std::string(err == UC_ERR_WRITE_PROT       ? "write to read-only memory at "
                           : err == UC_ERR_WRITE_UNMAPPED ? "write outside mapped memory at "
                           : err == UC_ERR_FETCH_PROT     ? "call into memory the guest may not run at "
                                                          : "read outside mapped memory at ") +
               Hex(fault_address_);
    } else if (err == UC_ERR_INSN_INVALID) {
      what = "invalid instruction";
    } else if (err == UC_ERR_OK) {
      what = "the processor stopped";
    } else {
      what = uc_strerror(err);
    }
    ReportFault(what + " at " + Where(rip) + " in a call into " + Where(target));
    return EFI_ABORTED;
  }
}

// ---- Debugging ----

namespace {

// The debugger's register order (see kDebugRegisters).
constexpr int kDebugRegisterIds[GuestCpu::kDebugRegisters] = {
    UC_X86_REG_RAX, UC_X86_REG_RBX, UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_RSI, UC_X86_REG_RDI,
    UC_X86_REG_RBP, UC_X86_REG_RSP, UC_X86_REG_R8,  UC_X86_REG_R9,  UC_X86_REG_R10, UC_X86_REG_R11,
    UC_X86_REG_R12, UC_X86_REG_R13, UC_X86_REG_R14, UC_X86_REG_R15, UC_X86_REG_RIP, UC_X86_REG_EFLAGS,
    UC_X86_REG_CS,  UC_X86_REG_SS,  UC_X86_REG_DS,  UC_X86_REG_ES,  UC_X86_REG_FS,  UC_X86_REG_GS};

// Ends stepping: the step hook goes and the images' code translated with its call on
// every instruction is translated again.
template <typename Images, typename Hooks>
void EndSteps(uc_struct* uc, bool* stepping, const Images& images, Hooks& hooks) {
  auto step = hooks.find(kStepHookKey);
  if (step != hooks.end()) {
    uc_hook_del(uc, step->second);
    hooks.erase(step);
    for (const auto& [base, image] : images) uc_ctl_remove_cache(uc, base, image.end);
  }
  *stepping = false;
}

}  // namespace

void GuestCpu::SetDebugger(GuestDebugger* debugger) {
  EndSteps(uc_, &stepping_, images_, breakpoints_);
  if (debugger == nullptr) {
    for (const auto& [address, hook] : breakpoints_) {
      uc_hook_del(uc_, hook);
      uc_ctl_remove_cache(uc_, address, address + 1);
    }
    breakpoints_.clear();
  }
  debugger_ = debugger;
  stepping_ = false;
  skip_break_ = 0;
  poll_countdown_ = kInterruptPollBlocks;
  if (debugger_ != nullptr) DebugStop(GuestStop::kAttach);
}

void GuestCpu::DebugStop(GuestStop why) {
  const GuestResume resume = debugger_->Stopped(*this, why);
  if (resume == GuestResume::kDetach) {
    SetDebugger(nullptr);
    return;
  }
  if (resume != GuestResume::kStep) EndSteps(uc_, &stepping_, images_, breakpoints_);
  stepping_ = resume == GuestResume::kStep;
  skip_break_ = Reg(UC_X86_REG_RIP);
}

std::uint64_t GuestCpu::DebugRegister(int index) const {
  if (index < 0 || index >= kDebugRegisters) return 0;
  const std::uint64_t v = Reg(kDebugRegisterIds[index]);
  return index == 17 ? v & 0xFFFFFFFFu : v;
}

void GuestCpu::SetDebugRegister(int index, std::uint64_t value) {
  if (index < 0 || index >= kDebugRegisters) return;
  // The segment registers of a long-mode firmware processor stay as they are.
  if (index >= 18) return;
  SetReg(kDebugRegisterIds[index], value);
}

bool GuestCpu::GuestVisible(std::uint64_t address) const {
  if (InMmio(address) || machine_.MmioRangeAt(address)) return false;
  if (core_.Memory().arena().Committed(address)) return true;
  if (address >= stack_low_ && address < stack_top_) return true;
  return host_pages_.count(address & ~(kPage - 1)) != 0;
}

std::size_t GuestCpu::ReadGuestMemory(std::uint64_t address, std::uint8_t* out, std::size_t length) const {
  std::size_t done = 0;
  while (done < length) {
    const std::uint64_t at = address + done;
    if (at < address || !GuestVisible(at)) break;
    const std::size_t chunk = std::min<std::uint64_t>(length - done, kPage - (at & (kPage - 1)));
    const std::size_t n = SafeRead(at, out + done, chunk);
    done += n;
    if (n != chunk) break;
  }
  return done;
}

bool GuestCpu::WriteGuestMemory(std::uint64_t address, const std::uint8_t* bytes, std::size_t length) {
  for (std::uint64_t page = address & ~(kPage - 1); page < address + length; page += kPage)
    if (page < (address & ~(kPage - 1)) || !GuestVisible(std::max(page, address))) return false;
  if (SafeWrite(address, bytes, length) != length) return false;
  // Code written over must be translated again.
  if (ImageAt(address) != nullptr) uc_ctl_remove_cache(uc_, address, address + length);
  return true;
}

bool GuestCpu::InsertBreakpoint(std::uint64_t address) {
  if (breakpoints_.count(address) != 0) return true;
  uc_hook hook = 0;
  if (uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(OnBreakpoint), this, address, address) != UC_ERR_OK)
    return false;
  breakpoints_.emplace(address, hook);
  uc_ctl_remove_cache(uc_, address, address + 1);
  return true;
}

bool GuestCpu::RemoveBreakpoint(std::uint64_t address) {
  auto it = breakpoints_.find(address);
  if (it == breakpoints_.end()) return true;
  uc_hook_del(uc_, it->second);
  breakpoints_.erase(it);
  uc_ctl_remove_cache(uc_, address, address + 1);
  return true;
}

std::vector<GuestCpu::LoadedImage> GuestCpu::LoadedImages() const {
  std::vector<LoadedImage> images;
  for (const auto& [base, image] : images_) images.push_back(LoadedImage{image.name, base, image.end - base});
  return images;
}

}  // namespace sim
