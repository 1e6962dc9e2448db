// A GDB remote stub for the firmware images under the CPU emulator
// (`boardsim boot --images efi --gdb PORT`). It listens on 127.0.0.1 only and takes one
// debugger. The first stop (when the stub is attached, before any image is placed) waits
// for it to connect; from then on the guest stops at every image placed or removed (a library event: GDB reads the
// library list and loads the image's debug copy), at breakpoints, after steps and on an
// interrupt, and the stub serves the debugger's packets on this thread until it
// continues, steps or detaches. A debugger that detaches, kills or goes away leaves the
// boot to run on to its end without stops; at the end, one still attached is told the
// program exited.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "sim/emu/guest_cpu.h"
#include "sim/emu/guest_debugger.h"
#include "sim/gdb/debug_symbols.h"
#include "sim/gdb/rsp_framing.h"
#include "sim/gdb/rsp_session.h"

namespace sim::gdb {

struct GdbStubOptions {
  std::uint16_t port = 0;   // 0: a free port the system picks (see Port())
  std::string debug_dir;    // where the images' debug copies are
  std::string script_path;  // when set, rewritten with add-symbol-file commands at each library event
};

class GdbStub final : public GuestDebugger {
 public:
  // Null with *error set when the port cannot be had.
  static std::unique_ptr<GdbStub> Listen(const GdbStubOptions& options, std::string* error);
  ~GdbStub() override;
  GdbStub(const GdbStub&) = delete;
  GdbStub& operator=(const GdbStub&) = delete;

  std::uint16_t Port() const { return port_; }
  // The boot has ended: a debugger waiting for the guest to stop is told it exited.
  void Finish();

  GuestResume Stopped(GuestCpu& cpu, GuestStop why) override;
  bool InterruptRequested() override;

 private:
  explicit GdbStub(const GdbStubOptions& options) : options_(options), symbols_(options.debug_dir) {}
  // Reads what the socket has (waiting for something when `wait`); false once the
  // debugger has gone.
  bool Receive(bool wait);
  void Write(std::string_view bytes);
  void Send(std::string_view payload);
  void Close();
  void WriteScript(const GuestCpu& cpu);

  GdbStubOptions options_;
  DebugSymbols symbols_;
  int listen_fd_ = -1;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  bool done_ = false;           // the debugger detached or went away: no more stops
  bool awaiting_stop_ = false;  // the debugger resumed the guest and waits for a stop reply
  PacketReader reader_;
  std::deque<RspEvent> events_;  // received, not yet handled
  RspSession session_;
  std::string last_sent_;  // for a retransmission asked by '-'
};

}  // namespace sim::gdb
