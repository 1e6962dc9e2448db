/*
 * Forwards every access the bound images make through the SimHwOps thunks to the machine's own
 * methods. Each access method takes its timestamp, does the work through a Do* helper and then
 * calls Note. The Do* helpers search the device slots newest first and fall back to the floating
 * bus or the byte map for unclaimed ports. Note records, traces and charges the access, and tracks
 * polling loops and runs of pauses. MSR, CPUID, control-register and flag state is per processor,
 * chosen by current_. Peek and Poke reuse the Do* helpers without Note.
 */
#include "sim/machine/machine.h"

#include "sim/timeline/timeline.h"
#include "sim/trace/trace.h"

namespace sim {

namespace {

// Width 8 is special-cased because shifting a 64-bit value by 64 is undefined; width 2 gives (1 <<
// 16) - 1 = 0xFFFF.
std::uint64_t Mask(std::uint8_t width) { return width >= 8 ? ~0ULL : (1ULL << (8 * width)) - 1; }

// Thunks of the SimHwOps table; the context is the machine.
Machine& M(void* context) { return *static_cast<Machine*>(context); }
UINT64 OpIoRead(void* c, UINT16 port, UINT8 width) { return M(c).IoRead(port, width); }
void OpIoWrite(void* c, UINT16 port, UINT8 width, UINT64 value) { M(c).IoWrite(port, width, value); }
UINT64 OpMmioRead(void* c, UINTN address, UINT8 width) { return M(c).MmioRead(address, width); }
void OpMmioWrite(void* c, UINTN address, UINT8 width, UINT64 value) { M(c).MmioWrite(address, width, value); }
UINT64 OpMsrRead(void* c, UINT32 index) { return M(c).MsrRead(index); }
void OpMsrWrite(void* c, UINT32 index, UINT64 value) { M(c).MsrWrite(index, value); }
// The registers are copied out in the order EAX, EBX, ECX, EDX, the same order as the returned
// array.
void OpCpuid(void* c, UINT32 leaf, UINT32 subleaf, UINT32 out[4]) {
  const auto r = M(c).Cpuid(leaf, subleaf);
  for (int i = 0; i < 4; ++i) out[i] = r[static_cast<std::size_t>(i)];
}
UINTN OpCrRead(void* c, UINT8 number) { return M(c).CrRead(number); }
void OpCrWrite(void* c, UINT8 number, UINTN value) { M(c).CrWrite(number, value); }
void OpWbinvd(void* c) { M(c).Wbinvd(); }
UINT64 OpFlagsRead(void* c) { return M(c).FlagsRead(); }
void OpInterruptsSet(void* c, bool enabled) { M(c).SetInterrupts(enabled); }
void OpPause(void* c) { M(c).Pause(); }

}  // namespace

// Control registers other than CR0, CR3 and CR4 start at 0, since cr is value-initialised.
Machine::Machine(const Board& board, VirtualClock& clock) : clock_(clock), costs_(board.machine.costs) {
  for (const Processor& p : board.processors) {
    ProcessorState s{p.apic_id, p.cpuid, p.msrs, {}, board.machine.interrupts_enabled};
    s.cr[0] = board.machine.cr0;
    s.cr[3] = board.machine.cr3;
    s.cr[4] = board.machine.cr4;
    processors_.push_back(std::move(s));
  }
  // A board without processors still gets one, with APIC ID 0 and no CPUID entries or MSRs, so
  // Current() always has an entry to index.
  if (processors_.empty()) processors_.push_back(ProcessorState{0, {}, {}, {}, board.machine.interrupts_enabled});

  // Board regions go in first and the PCI Express and sideband windows after them. Because
  // FindMmio searches newest first, the windows shadow any board region that overlaps them, and
  // every later AddMmioDevice shadows all three.
  for (const MmioRegion& r : board.mmio_regions)
    AddMmioDevice(r.base, r.size, std::make_unique<MmioRegionDevice>(r.size, r.contents));
  AddMmioDevice(kPciExpressBase, kPciExpressSize, std::make_unique<PciExpressWindow>(board.pci_devices));
  AddMmioDevice(kSidebandBase, kSidebandSize, std::make_unique<SidebandWindow>(board.sideband));

  // Port numbers wrap at 16 bits, so a run that passes 0xFFFF continues at port 0.
  for (const ByteRun& run : board.io_ports)
    for (std::size_t i = 0; i < run.bytes.size(); ++i)
      io_bytes_[static_cast<std::uint16_t>(run.offset + i)] = run.bytes[i];
  auto timer = std::make_unique<PmTimer>(clock_, board.machine.pm_timer_start, board.machine.pm_timer_high_bits);
  auto progress = std::make_unique<ProgressCodePort>(clock_);
  auto cmos = std::make_unique<CmosUpperBank>(board.cmos);
  // The raw pointers stay valid after the unique_ptrs move into the slots, because moving a
  // unique_ptr does not move the object it owns.
  timer_ = timer.get();
  progress_ = progress.get();
  cmos_ = cmos.get();
  // These slots are checked before io_bytes_, so board io_ports bytes on these ports are never
  // read.
  AddIoDevice(kPmTimerPort, 4, std::move(timer));
  AddIoDevice(kProgressCodePort, 1, std::move(progress));
  AddIoDevice(kCmosIndexPort, 2, std::move(cmos));

  // The context is this, which stays valid because the machine cannot be copied.
  ops_ = SimHwOps{this,    OpIoRead, OpIoWrite, OpMmioRead, OpMmioWrite, OpMsrRead,       OpMsrWrite,
                  OpCpuid, OpCrRead, OpCrWrite, OpWbinvd,   OpFlagsRead, OpInterruptsSet, OpPause};
}

void Machine::AddMmioDevice(std::uint64_t base, std::uint64_t size, std::unique_ptr<MmioDevice> device) {
  mmio_.push_back(MmioSlot{base, size, std::move(device)});
}

void Machine::AddIoDevice(std::uint16_t port, std::uint16_t count, std::unique_ptr<IoDevice> device) {
  io_.push_back(IoSlot{port, count, std::move(device)});
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> Machine::MmioRangeAt(std::uint64_t address) {
  if (const MmioSlot* s = FindMmio(address)) return std::make_pair(s->base, s->size);
  return std::nullopt;
}

// When `below` is given, the search skips past that device's slot and continues with older slots.
// If `below` is in no slot, the iterator ends at rend and nothing is found. The range test uses
// address - base < size so that base + size cannot overflow. For example, with base 0xFE001900 and
// size 0x40, address 0xFE001940 gives 0x40, which is not below 0x40, so it misses.
Machine::MmioSlot* Machine::FindMmio(std::uint64_t address, const MmioDevice* below) {
  auto it = mmio_.rbegin();
  if (below != nullptr) {
    while (it != mmio_.rend() && it->device.get() != below) ++it;
    if (it != mmio_.rend()) ++it;
  }
  for (; it != mmio_.rend(); ++it)
    if (address >= it->base && address - it->base < it->size) return &*it;
  return nullptr;
}

// Without an older slot the bare bus answers with all ones, as DoMmioRead does.
std::uint64_t Machine::ReadBeneath(const MmioDevice* over, std::uint64_t address, std::uint8_t width) {
  if (MmioSlot* s = FindMmio(address, over)) return s->device->Read(address - s->base, width) & Mask(width);
  return Mask(width);
}

void Machine::WriteBeneath(const MmioDevice* over, std::uint64_t address, std::uint8_t width, std::uint64_t value) {
  if (MmioSlot* s = FindMmio(address, over)) s->device->Write(address - s->base, width, value);
}

// Only the access's first port picks the slot. A 4-byte read that starts at a device's last port
// goes wholly to that device.
Machine::IoSlot* Machine::FindIo(std::uint16_t port) {
  for (auto it = io_.rbegin(); it != io_.rend(); ++it)
    if (port >= it->port && port - it->port < it->count) return &*it;
  return nullptr;
}

std::uint64_t Machine::DoIoRead(std::uint16_t port, std::uint8_t width) {
  if (IoSlot* s = FindIo(port)) return s->device->Read(static_cast<std::uint16_t>(port - s->port), width) & Mask(width);
  // Unclaimed ports are assembled byte by byte, and bytes never set read 0xFF. For example, after
  // a 2-byte write of 0xBEEF to port 0x1834, a 4-byte read there gives 0xFFFFBEEF.
  return ComposeBytes(width, [&](unsigned i) -> std::uint8_t {
    const auto it = io_bytes_.find(static_cast<std::uint16_t>(port + i));
    return it == io_bytes_.end() ? 0xFF : it->second;
  });
}

void Machine::DoIoWrite(std::uint16_t port, std::uint8_t width, std::uint64_t value) {
  // The value is not masked here; IoWrite and PokeIo mask it before calling.
  if (IoSlot* s = FindIo(port)) return s->device->Write(static_cast<std::uint16_t>(port - s->port), width, value);
  // Ports no device claims behave as plain registers: the written bytes read back.
  SplitBytes(width, value, [&](unsigned i, std::uint8_t b) { io_bytes_[static_cast<std::uint16_t>(port + i)] = b; });
}

std::uint64_t Machine::DoMmioRead(std::uint64_t address, std::uint8_t width) {
  // Device results are masked, so a device returning 0x1122334455667788 to a 4-byte read yields
  // 0x55667788.
  if (MmioSlot* s = FindMmio(address)) return s->device->Read(address - s->base, width) & Mask(width);
  return Mask(width);  // nothing decodes the address: the bus floats to all ones
}

void Machine::DoMmioWrite(std::uint64_t address, std::uint8_t width, std::uint64_t value) {
  // A write that no slot decodes is dropped.
  if (MmioSlot* s = FindMmio(address)) s->device->Write(address - s->base, width, value);
}

// The processor is filled in here, so callers build the Access with 0 in that field. The access's
// timestamp was taken before the clock advances below.
void Machine::Note(Access access, std::uint64_t cost) {
  access.processor = static_cast<std::uint32_t>(current_);
  if (recording_) accesses_.push_back(access);
  if (Trace::Enabled()) Trace::Line(AccessCategory(access.kind), DescribeAccess(access));
  clock_.Advance(cost);
  // Pause hints, flag reads and interrupt switches happen inside polling loops; any
  // other access but a PM-timer read ends one.
  const bool pollLoop = access.kind == AccessKind::kPause || access.kind == AccessKind::kFlagsRead ||
                        access.kind == AccessKind::kInterruptsOn || access.kind == AccessKind::kInterruptsOff ||
                        (access.kind == AccessKind::kIoRead && access.address == kPmTimerPort);
  // Break ends the current polling loop that poll_waits_ meters, so that the next PM-timer read
  // begins a new loop.
  if (!pollLoop) poll_waits_.Break();
  // Any access other than a pause resets the run. The count is cleared before the handler is
  // called, so a handler that does return needs another full kHaltPauses run before it fires
  // again.
  pauses_in_a_row_ = access.kind == AccessKind::kPause ? pauses_in_a_row_ + 1 : 0;
  if (pauses_in_a_row_ >= kHaltPauses && halt_handler_) {
    pauses_in_a_row_ = 0;
    halt_handler_();
  }
}

std::uint64_t Machine::IoRead(std::uint16_t port, std::uint8_t width) {
  // The timer is sampled at this timestamp, before Note advances the clock, so the value returned
  // reflects the start of the read.
  const std::uint64_t t = clock_.Nanoseconds();
  const std::uint64_t value = DoIoRead(port, width);
  Note(Access{AccessKind::kIoRead, port, width, value, 0, {}, 0, t}, costs_.io_ns);
  if (port == kPmTimerPort) {
    // Poll receives the time after this read's cost has been charged. The timeline span runs from
    // t to that same point.
    poll_waits_.Poll(current_, clock_.Nanoseconds());
    if (Timeline::Enabled()) Timeline::HardwareWait("PM timer", t, clock_.Nanoseconds());
  }
  return value;
}

void Machine::IoWrite(std::uint16_t port, std::uint8_t width, std::uint64_t value) {
  // The value is masked before it reaches the device or the record; for example, 0x1FF written
  // with width 1 becomes 0xFF.
  value &= Mask(width);
  const std::uint64_t t = clock_.Nanoseconds();
  DoIoWrite(port, width, value);
  Note(Access{AccessKind::kIoWrite, port, width, value, 0, {}, 0, t}, costs_.io_ns);
}

std::uint64_t Machine::MmioRead(std::uint64_t address, std::uint8_t width) {
  const std::uint64_t t = clock_.Nanoseconds();
  const std::uint64_t value = DoMmioRead(address, width);
  Note(Access{AccessKind::kMmioRead, address, width, value, 0, {}, 0, t}, costs_.mmio_ns);
  return value;
}

void Machine::MmioWrite(std::uint64_t address, std::uint8_t width, std::uint64_t value) {
  value &= Mask(width);
  const std::uint64_t t = clock_.Nanoseconds();
  DoMmioWrite(address, width, value);
  Note(Access{AccessKind::kMmioWrite, address, width, value, 0, {}, 0, t}, costs_.mmio_ns);
}

std::uint64_t Machine::MsrRead(std::uint32_t index) {
  const std::uint64_t t = clock_.Nanoseconds();
  std::uint64_t value = 0;
  const auto& msrs = Current().msrs;
  const auto it = msrs.find(index);
  // An unknown index reads 0 and is logged as a fault, but the read is still charged and recorded
  // like any other.
  if (it != msrs.end())
    value = it->second;
  else {
    msr_faults_.push_back(MsrFault{static_cast<std::uint32_t>(current_), index, false, 0, t});
    Timeline::Instant("MSR read of unknown index " + std::to_string(index), "fault");
  }
  Note(Access{AccessKind::kMsrRead, index, 8, value, 0, {}, 0, t}, costs_.msr_ns);
  return value;
}

void Machine::MsrWrite(std::uint32_t index, std::uint64_t value) {
  const std::uint64_t t = clock_.Nanoseconds();
  auto& msrs = Current().msrs;
  const auto it = msrs.find(index);
  // A write to an unknown index changes no MSR, so a later Msr() query for it still gives nullopt.
  if (it != msrs.end())
    it->second = value;
  else {
    msr_faults_.push_back(MsrFault{static_cast<std::uint32_t>(current_), index, true, value, t});
    Timeline::Instant("MSR write of unknown index " + std::to_string(index), "fault");
  }
  Note(Access{AccessKind::kMsrWrite, index, 8, value, 0, {}, 0, t}, costs_.msr_ns);
}

std::array<std::uint32_t, 4> Machine::Cpuid(std::uint32_t leaf, std::uint32_t subleaf) {
  const std::uint64_t t = clock_.Nanoseconds();
  const ProcessorState& p = Current();
  const CpuidEntry* exact = nullptr;
  const CpuidEntry* any = nullptr;
  // The last entry of the leaf whose subleaf equals the request is used. Failing that, the last
  // entry of the leaf for which !e.subleaf holds is used. Failing both, the result is all zeros.
  for (const CpuidEntry& e : p.cpuid) {
    if (e.leaf != leaf) continue;
    if (e.subleaf == subleaf) exact = &e;
    if (!e.subleaf) any = &e;
  }
  const CpuidEntry* e = exact != nullptr ? exact : any;
  std::array<std::uint32_t, 4> r{};
  if (e != nullptr) {
    // For APIC ID 6, leaf 1 EBX 0xAA080800 keeps its low 24 bits and becomes 0x06080800.
    r = {e->eax, e->ebx, e->ecx, e->edx};
    // The processor reports its own APIC ID: leaf 1 EBX bits 31-24 and the x2APIC ID
    // in EDX of the topology leaves.
    if (leaf == 1) r[1] = (r[1] & 0x00FFFFFF) | ((p.apic_id & 0xFF) << 24);
    if (leaf == 0x0B || leaf == 0x1F) r[3] = p.apic_id;
  }
  // A CPUID access records the leaf in the address field, the subleaf separately, and the four
  // result registers.
  Note(Access{AccessKind::kCpuid, leaf, 0, 0, subleaf, r, 0, t}, costs_.cpuid_ns);
  return r;
}

std::uint64_t Machine::CrRead(std::uint8_t number) {
  const std::uint64_t t = clock_.Nanoseconds();
  // Indexes 16 and above read 0 and, in CrWrite, are ignored, since cr holds 16 entries.
  const std::uint64_t value = number < 16 ? Current().cr[number] : 0;
  Note(Access{AccessKind::kCrRead, number, 8, value, 0, {}, 0, t}, costs_.cr_ns);
  return value;
}

void Machine::CrWrite(std::uint8_t number, std::uint64_t value) {
  const std::uint64_t t = clock_.Nanoseconds();
  if (number < 16) Current().cr[number] = value;
  Note(Access{AccessKind::kCrWrite, number, 8, value, 0, {}, 0, t}, costs_.cr_ns);
}

void Machine::Wbinvd() {
  const std::uint64_t t = clock_.Nanoseconds();
  ++wbinvd_count_;
  Note(Access{AccessKind::kWbinvd, 0, 0, 0, 0, {}, 0, t}, costs_.wbinvd_ns);
}

std::uint64_t Machine::FlagsRead() {
  const std::uint64_t t = clock_.Nanoseconds();
  // Bit 1 is always set and bit 9 (0x200) mirrors the interrupt flag, giving 0x202 when interrupts
  // are enabled and 0x2 when they are disabled.
  const std::uint64_t flags = 0x2 | (Current().interrupts ? 0x200 : 0);
  Note(Access{AccessKind::kFlagsRead, 0, 8, flags, 0, {}, 0, t}, costs_.cpu_ns);
  return flags;
}

void Machine::SetInterrupts(bool enabled) {
  const std::uint64_t t = clock_.Nanoseconds();
  Current().interrupts = enabled;
  Note(Access{enabled ? AccessKind::kInterruptsOn : AccessKind::kInterruptsOff, 0, 0, 0, 0, {}, 0, t}, costs_.cpu_ns);
}

void Machine::Pause() {
  const std::uint64_t t = clock_.Nanoseconds();
  Note(Access{AccessKind::kPause, 0, 0, 0, 0, {}, 0, t}, costs_.pause_ns);
}

// On failure current_ keeps its old value.
bool Machine::SetCurrentProcessor(std::size_t index) {
  if (index >= processors_.size()) return false;
  current_ = index;
  return true;
}

// Peeks and pokes skip Note, so they cost no virtual time, leave no record or trace, and neither
// break a polling loop nor reset the run of pauses.
std::uint64_t Machine::PeekIo(std::uint16_t port, std::uint8_t width) { return DoIoRead(port, width); }
std::uint64_t Machine::PeekMmio(std::uint64_t address, std::uint8_t width) { return DoMmioRead(address, width); }
void Machine::PokeIo(std::uint16_t port, std::uint8_t width, std::uint64_t value) {
  DoIoWrite(port, width, value & Mask(width));
}
void Machine::PokeMmio(std::uint64_t address, std::uint8_t width, std::uint64_t value) {
  DoMmioWrite(address, width, value & Mask(width));
}

// An out-of-range processor throws std::out_of_range through at(). An unknown index gives nullopt,
// where MsrRead would give 0 and record a fault.
std::optional<std::uint64_t> Machine::Msr(std::size_t processor, std::uint32_t index) const {
  const auto& msrs = processors_.at(processor).msrs;
  const auto it = msrs.find(index);
  if (it == msrs.end()) return std::nullopt;
  return it->second;
}

void Machine::SetMsr(std::size_t processor, std::uint32_t index, std::uint64_t value) {
  // The index is created if it is absent, so later MsrRead and MsrWrite calls to it no longer
  // fault.
  processors_.at(processor).msrs[index] = value;
}

std::uint64_t Machine::Cr(std::size_t processor, std::uint8_t number) const {
  // Numbers 16 and above give 0, matching CrRead.
  return number < 16 ? processors_.at(processor).cr[number] : 0;
}

}  // namespace sim
