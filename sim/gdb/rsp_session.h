// The commands of the GDB remote serial protocol a debugger sends a stopped guest, for
// one x86-64 processor (a single thread): registers, memory, software breakpoints,
// continue and step, the library list and the target description. A packet's payload
// goes in, the reply's payload comes out with what the guest should do next. No socket:
// the stub feeds it packets, and tests and the fuzzer feed it a fake target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sim::gdb {

// The general registers in GDB's x86-64 numbering: rax, rbx, rcx, rdx, rsi, rdi, rbp,
// rsp, r8-r15 (8 bytes each), rip (8), eflags, cs, ss, ds, es, fs, gs (4 each). The
// floating-point and vector registers that follow in GDB's numbering read as unavailable.
inline constexpr int kRegisterCount = 24;
inline constexpr int kRip = 16;
inline constexpr int kEflags = 17;
inline constexpr int RegisterSize(int regno) { return regno <= kRip ? 8 : 4; }

// What the stopped guest offers the debugger.
class DebugTarget {
 public:
  virtual ~DebugTarget() = default;
  virtual std::uint64_t ReadRegister(int regno) = 0;  // 0 <= regno < kRegisterCount
  virtual void WriteRegister(int regno, std::uint64_t value) = 0;
  // Copies the readable bytes from `address` on; the count may be short (0: none).
  virtual std::size_t ReadMemory(std::uint64_t address, std::uint8_t* out, std::size_t length) = 0;
  // All or nothing.
  virtual bool WriteMemory(std::uint64_t address, const std::uint8_t* bytes, std::size_t length) = 0;
  virtual bool InsertBreakpoint(std::uint64_t address) = 0;
  virtual bool RemoveBreakpoint(std::uint64_t address) = 0;
  // The `<library-list>` document of the images loaded now.
  virtual std::string LibraryList() = 0;
};

// How the guest goes on after a packet.
enum class Resume { kNone, kContinue, kStep, kDetach, kKill };

struct RspReply {
  bool send = true;  // false: the packet has no reply (continue, step, kill)
  std::string payload;
  Resume resume = Resume::kNone;
};

// Why the guest stopped, as the stop reply says it.
enum class StopWhy { kAttach, kBreakpoint, kStep, kInterrupt, kLibrary, kExited };

class RspSession {
 public:
  RspReply Handle(std::string_view packet, DebugTarget& target);
  void SetStop(StopWhy why) { why_ = why; }
  // The stop reply for the current stop (`T05...`, or `W00` once the boot has ended).
  std::string StopReply() const;

 private:
  RspReply Query(std::string_view packet, DebugTarget& target);
  RspReply ResumeCommand(std::string_view packet, DebugTarget& target, Resume how);
  RspReply Breakpoint(std::string_view packet, DebugTarget& target, bool insert);
  StopWhy why_ = StopWhy::kAttach;
};

// The reply to `qXfer:<object>:read:<annex>:offset,length` for a document: `m` and the
// part asked for, or `l` and the last part.
std::string XferChunk(std::string_view document, std::uint64_t offset, std::uint64_t length);

}  // namespace sim::gdb
