// The simulated machine behind the hardware-access layer: I/O ports, MMIO (PCI Express
// configuration, sideband window, board regions, behavioural devices), MSRs, CPUID,
// control registers and the interrupt flag of each processor, all configured from a
// board. Every access costs virtual time, so busy waits on the PM timer end, and can
// be recorded for tests and written to the trace.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sim/board/board.h"
#include "sim/machine/access.h"
#include "sim/machine/builtin_devices.h"
#include "sim/machine/devices.h"
#include "sim/machine/poll_wait_meter.h"
#include "sim/machine/virtual_clock.h"
#include "support/hw/sim_ops.h"

namespace sim {

// An MSR access a real processor would answer with a general-protection fault. The
// simulator records it and carries on: a read returns 0, a write is discarded.
struct MsrFault {
  std::uint32_t processor;
  std::uint32_t index;
  bool write;
  std::uint64_t value;  // the value written (0 for reads)
  std::uint64_t time_ns;
  bool operator==(const MsrFault&) const = default;
};

class Machine {
 public:
  // The board is copied from; `clock` must outlive the machine.
  Machine(const Board& board, VirtualClock& clock);
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // The table to bind into host images with SimHwBind. Owned by the machine.
  const SimHwOps* Ops() const { return &ops_; }

  // Hardware accesses, as the bound images make them. Each advances the clock by the
  // board's cost for its kind, after taking its timestamp.
  std::uint64_t IoRead(std::uint16_t port, std::uint8_t width);
  void IoWrite(std::uint16_t port, std::uint8_t width, std::uint64_t value);
  std::uint64_t MmioRead(std::uint64_t address, std::uint8_t width);
  void MmioWrite(std::uint64_t address, std::uint8_t width, std::uint64_t value);
  std::uint64_t MsrRead(std::uint32_t index);
  void MsrWrite(std::uint32_t index, std::uint64_t value);
  std::array<std::uint32_t, 4> Cpuid(std::uint32_t leaf, std::uint32_t subleaf);
  std::uint64_t CrRead(std::uint8_t number);
  void CrWrite(std::uint8_t number, std::uint64_t value);
  void Wbinvd();
  std::uint64_t FlagsRead();  // bit 1 always set, bit 9 the interrupt flag
  void SetInterrupts(bool enabled);
  void Pause();

  // Devices with behaviour. The newest device shadows whatever lies beneath it (board
  // regions, the configuration windows, older devices) for accesses that start in its
  // range. `count` and `size` must not be 0.
  void AddMmioDevice(std::uint64_t base, std::uint64_t size, std::unique_ptr<MmioDevice> device);
  void AddIoDevice(std::uint16_t port, std::uint16_t count, std::unique_ptr<IoDevice> device);
  // The base and size of the newest MMIO range that decodes `address`; nullopt when
  // nothing does.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> MmioRangeAt(std::uint64_t address);
  // For a device that claims only some accesses in its range: the access as the device
  // added before `over` (or the bare bus) answers it. No time, record or trace of its own.
  std::uint64_t ReadBeneath(const MmioDevice* over, std::uint64_t address, std::uint8_t width);
  void WriteBeneath(const MmioDevice* over, std::uint64_t address, std::uint8_t width, std::uint64_t value);

  // Processors: index 0 is the boot processor. MSR, CPUID, control-register and flag
  // accesses act on the current processor.
  std::size_t ProcessorCount() const { return processors_.size(); }
  std::size_t CurrentProcessor() const { return current_; }
  bool SetCurrentProcessor(std::size_t index);  // false (and no change) when out of range
  std::uint32_t ApicId(std::size_t processor) const { return processors_.at(processor).apic_id; }

  // A processor that does nothing but pause this many times in a row is halted: it can
  // never leave its loop, since nothing in the simulated machine changes under it. The
  // handler is called then (it ends the boot and does not return); with none set the
  // loop goes on.
  static constexpr std::uint64_t kHaltPauses = 100000;
  void SetHaltHandler(std::function<void()> handler) { halt_handler_ = std::move(handler); }

  // Recorder: off until switched on.
  void SetRecording(bool on) { recording_ = on; }
  const std::vector<Access>& Accesses() const { return accesses_; }
  void ClearAccesses() { accesses_.clear(); }

  // Host-side inspection and set-up: no virtual time, no record, no trace. Peeks go
  // through the device like an access would.
  std::uint64_t PeekIo(std::uint16_t port, std::uint8_t width);
  std::uint64_t PeekMmio(std::uint64_t address, std::uint8_t width);
  void PokeIo(std::uint16_t port, std::uint8_t width, std::uint64_t value);
  void PokeMmio(std::uint64_t address, std::uint8_t width, std::uint64_t value);
  std::optional<std::uint64_t> Msr(std::size_t processor, std::uint32_t index) const;
  void SetMsr(std::size_t processor, std::uint32_t index, std::uint64_t value);
  std::uint64_t Cr(std::size_t processor, std::uint8_t number) const;
  bool InterruptsEnabled(std::size_t processor) const { return processors_.at(processor).interrupts; }
  std::uint64_t WbinvdCount() const { return wbinvd_count_; }
  const std::vector<MsrFault>& MsrFaults() const { return msr_faults_; }
  const std::vector<ProgressCode>& ProgressCodes() const { return progress_->Codes(); }
  std::uint8_t CmosByte(std::uint8_t index) const { return cmos_->Byte(index); }
  std::uint32_t PmTimerValue() const { return timer_->Value(); }
  VirtualClock& Clock() { return clock_; }
  // The busy waits on the PM timer so far: polls, the virtual time they stand for and
  // the host time they took.
  const PollWaitTotals& PollWaits() const { return poll_waits_.Totals(); }

 private:
  struct ProcessorState {
    std::uint32_t apic_id;
    std::vector<CpuidEntry> cpuid;
    std::map<std::uint32_t, std::uint64_t> msrs;
    std::array<std::uint64_t, 16> cr{};
    bool interrupts;
  };
  struct MmioSlot {
    std::uint64_t base, size;
    std::unique_ptr<MmioDevice> device;
  };
  struct IoSlot {
    std::uint16_t port, count;
    std::unique_ptr<IoDevice> device;
  };

  MmioSlot* FindMmio(std::uint64_t address, const MmioDevice* below = nullptr);
  IoSlot* FindIo(std::uint16_t port);
  std::uint64_t DoIoRead(std::uint16_t port, std::uint8_t width);
  void DoIoWrite(std::uint16_t port, std::uint8_t width, std::uint64_t value);
  std::uint64_t DoMmioRead(std::uint64_t address, std::uint8_t width);
  void DoMmioWrite(std::uint64_t address, std::uint8_t width, std::uint64_t value);
  // Timestamps, records, traces and charges one access.
  void Note(Access access, std::uint64_t cost);
  ProcessorState& Current() { return processors_[current_]; }

  VirtualClock& clock_;
  AccessCosts costs_;
  std::vector<ProcessorState> processors_;
  std::size_t current_ = 0;
  std::vector<MmioSlot> mmio_;                                // searched newest first
  std::vector<IoSlot> io_;                                    // searched newest first
  std::unordered_map<std::uint16_t, std::uint8_t> io_bytes_;  // ports no device claims
  PmTimer* timer_ = nullptr;
  ProgressCodePort* progress_ = nullptr;
  CmosUpperBank* cmos_ = nullptr;
  bool recording_ = false;
  std::vector<Access> accesses_;
  std::vector<MsrFault> msr_faults_;
  std::uint64_t wbinvd_count_ = 0;
  std::uint64_t pauses_in_a_row_ = 0;
  std::function<void()> halt_handler_;
  PollWaitMeter poll_waits_;
  SimHwOps ops_{};
};

}  // namespace sim
