// The x86-64 CPU emulator under the board simulator (Unicorn), which runs the firmware
// images' own machine code. Memory is shared, not copied: the simulator's arena is
// mapped 1:1 (a guest address is the host address) chunk by chunk as it is committed,
// the board's MMIO windows reach the machine model, and I/O, CPUID and the privileged
// instructions found in each image are emulated against the machine model, so a
// firmware image makes exactly the hardware accesses its host build makes.
//
// Calls both ways:
//  - guest to simulator: the service tables and every protocol the simulator installs
//    hold host function addresses. A fetch there stops the engine; an address found in
//    an installed interface or service table is called with the x64 firmware calling
//    convention's arguments, RAX gets the result and the guest resumes at its return
//    address. Any other address is a fault, never executed.
//  - simulator to guest: the image call gate (sim/core/image_call.h). Each call runs on
//    a frame below the guest's stack pointer (or at the top of the 128 KiB guest stack)
//    with a sentinel return address, saving and restoring the interrupted guest's
//    registers, so image -> simulator -> image nests up to a depth limit.
//
// A fault inside a guest (an access outside mapped memory, a stack overflow into the
// guard below the stack, an invalid instruction, a call to an unknown address, a run
// past the block budget) is reported to the core's fault log and ends that call with
// EFI_ABORTED; the host process carries on.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sim/core/dxe_core.h"
#include "sim/core/image_call.h"
#include "sim/emu/guest_debugger.h"
#include "sim/emu/privileged_scan.h"
#include "sim/machine/machine.h"

struct uc_struct;
struct uc_context;

namespace sim {

struct GuestCpuOptions {
  // Basic blocks one call from the host may run (nested runs included) before it is
  // ended as a hang.
  std::uint64_t block_budget = 1ull << 31;
  unsigned max_depth = 16;                // nested simulator -> image calls
  std::uint64_t stack_size = 128 * 1024;  // the guest stack, with a 16 MiB guard below
};

struct GuestCpuStats {
  std::uint64_t guest_calls = 0;  // simulator -> image
  std::uint64_t host_calls = 0;   // image -> simulator
  std::uint64_t privileged = 0;   // hooked privileged instructions emulated
  std::uint64_t io = 0;           // IN/OUT
  std::uint64_t faults = 0;
};

// The emulator with the guest stack mapped, before any simulator is attached: the
// costliest part of the start-up (the first mapping initialises the translator). A
// caller may open it on another thread while it sets up the board, and hand it to
// GuestCpu::Create afterwards.
class GuestEngine {
 public:
  // Null with *error set when the emulator cannot be opened.
  static std::unique_ptr<GuestEngine> Open(const GuestCpuOptions& options, std::string* error);
  ~GuestEngine();
  GuestEngine(const GuestEngine&) = delete;
  GuestEngine& operator=(const GuestEngine&) = delete;

 private:
  friend class GuestCpu;
  GuestEngine() = default;
  uc_struct* uc_ = nullptr;
  std::uint8_t* stack_mapping_ = nullptr;  // guard + stack
  std::uint64_t stack_low_ = 0, stack_top_ = 0;
};

class GuestCpu final : public ImageCallGate {
 public:
  // Null with *error set when the emulator cannot be opened. Registers itself as the
  // image call gate and as the source of guest callers for ownership. `engine`, when
  // given, was opened with the same options; otherwise one is opened here.
  static std::unique_ptr<GuestCpu> Create(DxeCore& core, Machine& machine, const GuestCpuOptions& options,
                                          std::string* error, std::unique_ptr<GuestEngine> engine = nullptr);
  ~GuestCpu() override;
  GuestCpu(const GuestCpu&) = delete;
  GuestCpu& operator=(const GuestCpu&) = delete;

  // The code of an image now at [base, base + size): hooks on its privileged
  // instructions, and the translation cache flushed over the range.
  void AddImage(const std::string& name, std::uint64_t base, std::uint64_t size,
                std::span<const PrivilegedInstruction> privileged);
  // Removes the image's hooks and flushes its range (before the memory is reused).
  void RemoveImage(std::uint64_t base);
  // Takes every access to [base, base + size) away from the guest, as an unloaded image's
  // pages leave its address space: a later access there faults. (Protection rather than
  // an unmap, which would leak the emulator's write-tracking state of the pages.)
  void RevokeRange(std::uint64_t base, std::uint64_t size);
  // The emulator is about to close: images removed from now on leave its translation
  // cache alone, since the whole cache goes with it.
  void PrepareToClose() { closing_ = true; }
  // Called with the address of every basic block any guest enters, for coverage-guided
  // fuzzing of the firmware images; null removes it. Process-wide.
  static void SetBlockObserver(void (*observer)(std::uint64_t address));

  bool Owns(const void* function) const override;
  bool InHostCode(const void* function) const override;
  std::uint64_t Refuse(const void* function) override;
  std::uint64_t Call(const void* function, std::span<const std::uint64_t> args) override;

  const GuestCpuStats& Stats() const { return stats_; }
  std::uint64_t StackTop() const { return stack_top_; }

  // ---- Debugging (sim/gdb) ----
  // Attaches a debugger (null detaches it), which is handed a first stop at once: before
  // the images are placed, the boot waits for it there. Breakpoints are code hooks on
  // their exact addresses and a step a code hook on every address while it lasts, so
  // without a debugger nothing changes and nothing costs more.
  void SetDebugger(GuestDebugger* debugger);
  // The general registers in the debugger's order: rax, rbx, rcx, rdx, rsi, rdi, rbp,
  // rsp, r8-r15, rip, eflags, cs, ss, ds, es, fs, gs.
  static constexpr int kDebugRegisters = 24;
  std::uint64_t DebugRegister(int index) const;
  void SetDebugRegister(int index, std::uint64_t value);
  // Memory as the guest sees it: the arena's committed chunks, the guest stack and the
  // host pages mapped for the guest. Anything else, MMIO included (a read there would
  // reach the machine model), is refused. A read stops at the first byte refused and
  // returns the count; a write is all or nothing.
  std::size_t ReadGuestMemory(std::uint64_t address, std::uint8_t* out, std::size_t length) const;
  bool WriteGuestMemory(std::uint64_t address, const std::uint8_t* bytes, std::size_t length);
  // A breakpoint stops the guest before the instruction at `address` runs.
  bool InsertBreakpoint(std::uint64_t address);
  bool RemoveBreakpoint(std::uint64_t address);
  struct LoadedImage {
    std::string name;
    std::uint64_t base = 0;
    std::uint64_t size = 0;
  };
  std::vector<LoadedImage> LoadedImages() const;

 private:
  // A hooked instruction: the code hook's user data.
  struct HookedInstruction {
    GuestCpu* cpu;
    PrivilegedInstruction p;
  };
  struct Image {
    std::string name;
    std::uint64_t end;
    std::vector<std::size_t> hooks;  // the emulator's hook handles
    std::unique_ptr<std::vector<HookedInstruction>> privileged;
  };
  enum class Stop { kNone, kBudget, kDebugger };

  GuestCpu(DxeCore& core, Machine& machine, const GuestCpuOptions& options);
  bool Attach(std::unique_ptr<GuestEngine> engine, std::string* error);
  std::uint64_t Run(std::uint64_t target, std::uint64_t sentinel);
  bool CallHost(std::uint64_t target);
  // Ends the runs a longjmp skipped: those whose host frame lies below `frame` (or at it).
  void DropStaleRuns(std::uintptr_t frame, bool inclusive);
  void ReportFault(const std::string& what);
  const Image* ImageAt(std::uint64_t address) const;
  std::string Where(std::uint64_t address) const;
  std::uint64_t Reg(int id) const;
  void SetReg(int id, std::uint64_t value);

  // Memory the guest may reach on demand.
  bool MapOnDemand(int type, std::uint64_t address);
  bool MapMmio(std::uint64_t base, std::uint64_t size);
  bool ExposeHostData(std::uint64_t address);
  void DropVanishedHostPages();
  std::vector<std::uint64_t> HostWindows() const;
  bool IsHostEntry(std::uint64_t address);

  // Hooks (static trampolines get `this` as user data).
  static bool OnUnmapped(uc_struct* uc, int type, std::uint64_t address, int size, std::int64_t value, void* self);
  bool InMmio(std::uint64_t address) const;
  // An access to an MMIO region as the guest made it, before the emulator splits it.
  void BeginMmioAccess(bool write, std::uint64_t address, int size, std::int64_t value);
  static std::uint64_t OnMmioRead(uc_struct* uc, std::uint64_t offset, unsigned size, void* region);
  static void OnMmioWrite(uc_struct* uc, std::uint64_t offset, unsigned size, std::uint64_t value, void* region);
  static std::uint32_t OnIn(uc_struct* uc, std::uint32_t port, int size, void* self);
  static void OnOut(uc_struct* uc, std::uint32_t port, int size, std::uint32_t value, void* self);
  static int OnCpuid(uc_struct* uc, void* self);
  static void OnBlock(uc_struct* uc, std::uint64_t address, std::uint32_t size, void* self);
  static void OnPrivileged(uc_struct* uc, std::uint64_t address, std::uint32_t size, void* instruction);
  void Emulate(const PrivilegedInstruction& p);
  static void OnBreakpoint(uc_struct* uc, std::uint64_t address, std::uint32_t size, void* self);
  // Whether the guest stops for the debugger at `address` now (and the stop requested).
  bool BreakHere(std::uint64_t address);
  // Hands a stop to the debugger and takes its answer.
  void DebugStop(GuestStop why);
  bool GuestVisible(std::uint64_t address) const;

  DxeCore& core_;
  Machine& machine_;
  GuestCpuOptions options_;
  std::unique_ptr<GuestEngine> engine_;
  uc_struct* uc_ = nullptr;  // the engine's
  GuestCpuStats stats_;
  std::uint64_t stack_low_ = 0, stack_top_ = 0;

  std::map<std::uint64_t, Image> images_;  // base -> image
  std::unordered_set<std::uint64_t> host_entries_;
  std::unordered_set<std::uint64_t> host_pages_;  // host pages mapped for the guest
  std::vector<std::uint64_t> arena_chunks_;       // arena chunks mapped
  struct MmioRegion {
    GuestCpu* cpu;
    std::uint64_t base;
  };
  std::vector<std::unique_ptr<MmioRegion>> mmio_regions_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> mmio_ranges_;

  // The MMIO access the protection hook saw last: the two 4-byte halves of an 8-byte access
  // are answered from it, so the machine sees one access of the guest's width.
  struct PendingMmio {
    bool valid = false;
    std::uint64_t address = 0;
    unsigned size = 0;
    std::uint64_t value = 0;
  };
  PendingMmio pending_read_, pending_write_;

  // Calls from the host in progress, outermost first.
  struct ActiveRun {
    std::uintptr_t frame = 0;       // the host frame of GuestCpu::Call
    uc_context* saved = nullptr;    // the interrupted guest's registers (nested calls)
    std::size_t guest_returns = 0;  // the owner registry's guest-return depth at entry
  };
  std::vector<ActiveRun> runs_;
  std::uint64_t blocks_ = 0;
  bool closing_ = false;
  Stop stop_ = Stop::kNone;
  std::uint64_t fault_address_ = 0;
  int fault_type_ = 0;
  std::vector<std::uint64_t> host_text_;  // [begin, end) pairs of the simulator's code

  GuestDebugger* debugger_ = nullptr;
  bool stepping_ = false;  // the debugger asked for one instruction
  GuestStop debug_why_ = GuestStop::kBreakpoint;
  // A run resumed at a breakpoint runs its instruction: the first hit there is passed.
  std::uint64_t skip_break_ = 0;
  std::unordered_map<std::uint64_t, std::size_t> breakpoints_;  // address -> hook handle
  unsigned poll_countdown_ = 0;                                 // blocks until the next interrupt poll
};

}  // namespace sim
