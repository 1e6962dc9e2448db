/*
 * Connects the guest CPU's debugger hooks to one GDB over TCP. Listen opens the loopback socket,
 * and the first call to Stopped accepts the connection. Each Stopped reads bytes through
 * PacketReader into events_, answers packets through RspSession against a CpuTarget that wraps the
 * CPU, and returns when the debugger resumes or leaves. awaiting_stop_ carries a pending stop
 * reply into the next Stopped, and InterruptRequested polls for Ctrl-C between stops. Close sets
 * done_, so every later stop detaches at once.
 */
#include "sim/gdb/gdb_stub.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

namespace sim::gdb {

namespace {

// The stopped guest as the protocol's commands see it.
class CpuTarget final : public DebugTarget {
 public:
  CpuTarget(GuestCpu& cpu, DebugSymbols& symbols) : cpu_(cpu), symbols_(symbols) {}
  std::uint64_t ReadRegister(int regno) override { return cpu_.DebugRegister(regno); }
  void WriteRegister(int regno, std::uint64_t value) override { cpu_.SetDebugRegister(regno, value); }
  std::size_t ReadMemory(std::uint64_t address, std::uint8_t* out, std::size_t length) override {
    return cpu_.ReadGuestMemory(address, out, length);
  }
  bool WriteMemory(std::uint64_t address, const std::uint8_t* bytes, std::size_t length) override {
    return cpu_.WriteGuestMemory(address, bytes, length);
  }
  bool InsertBreakpoint(std::uint64_t address) override { return cpu_.InsertBreakpoint(address); }
  bool RemoveBreakpoint(std::uint64_t address) override { return cpu_.RemoveBreakpoint(address); }
  std::string LibraryList() override { return symbols_.LibraryList(Placements(cpu_)); }

  // Copies each loaded image's name and base into the form DebugSymbols takes for both the library
  // list and the script.
  static std::vector<ImagePlacement> Placements(const GuestCpu& cpu) {
    std::vector<ImagePlacement> images;
    for (const GuestCpu::LoadedImage& image : cpu.LoadedImages()) images.push_back({image.name, image.base});
    return images;
  }

 private:
  GuestCpu& cpu_;
  DebugSymbols& symbols_;
};

StopWhy StopFor(GuestStop why) {
  switch (why) {
    case GuestStop::kAttach:
      return StopWhy::kAttach;
    case GuestStop::kBreakpoint:
      return StopWhy::kBreakpoint;
    case GuestStop::kStep:
      return StopWhy::kStep;
    case GuestStop::kInterrupt:
      return StopWhy::kInterrupt;
    case GuestStop::kLibrary:
      return StopWhy::kLibrary;
  }
  // Reached only for a value outside the listed enumerators.
  return StopWhy::kStep;
}

}  // namespace

std::unique_ptr<GdbStub> GdbStub::Listen(const GdbStubOptions& options, std::string* error) {
  // On any failure below, the returned null destroys the stub, and its destructor closes
  // listen_fd_.
  std::unique_ptr<GdbStub> stub(new GdbStub(options));
  stub->listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (stub->listen_fd_ < 0) {
    *error = "cannot open a socket for the debugger";
    return nullptr;
  }
  const int one = 1;
  setsockopt(stub->listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(options.port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(stub->listen_fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(stub->listen_fd_, 1) != 0) {
    *error = "cannot listen on 127.0.0.1:" + std::to_string(options.port) + " for the debugger";
    return nullptr;
  }
  socklen_t length = sizeof address;
  // With port 0 the system picks a port; getsockname reads back the chosen one so Port() can
  // report it.
  getsockname(stub->listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
  stub->port_ = ntohs(address.sin_port);
  return stub;
}

GdbStub::~GdbStub() {
  Close();
  if (listen_fd_ >= 0) close(listen_fd_);
}

void GdbStub::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  // Setting done_ here means that once the debugger leaves, no later stop waits or accepts again.
  done_ = true;
  events_.clear();
}

void GdbStub::Write(std::string_view bytes) {
  while (fd_ >= 0 && !bytes.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error return rather than SIGPIPE. Partial sends
    // loop, EINTR retries, and any other failure closes the connection.
    const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Close();
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void GdbStub::Send(std::string_view payload) {
  last_sent_ = FramePacket(payload);
  Write(last_sent_);
}

bool GdbStub::Receive(bool wait) {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  const int ready = poll(&p, 1, wait ? -1 : 0);
  // A poll interrupted by a signal counts as still connected; other poll errors report the
  // debugger as gone without closing.
  if (ready < 0) return errno == EINTR;
  if (ready == 0) return true;
  std::uint8_t buffer[4096];
  const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
  if (n < 0 && errno == EINTR) return true;
  if (n <= 0) {
    Close();
    return false;
  }
  std::vector<RspEvent> events;
  // The reader keeps a partial packet across reads, so events_ gains only what this read
  // completes.
  reader_.Feed(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)), &events);
  for (RspEvent& e : events) events_.push_back(std::move(e));
  return true;
}

bool GdbStub::InterruptRequested() {
  if (done_ || fd_ < 0) return false;
  // A vanished debugger counts as a stop request; Stopped then finds done_ set and detaches.
  if (!Receive(false)) return true;  // gone: the stop detaches
  // Takes only the first interrupt; any other queued events wait for Stopped.
  for (auto it = events_.begin(); it != events_.end(); ++it) {
    if (it->kind == RspEvent::Kind::kInterrupt) {
      events_.erase(it);
      return true;
    }
  }
  return false;
}

void GdbStub::WriteScript(const GuestCpu& cpu) {
  if (options_.script_path.empty()) return;
  std::ofstream out(options_.script_path, std::ios::trunc);
  out << symbols_.Script(CpuTarget::Placements(cpu));
}

GuestResume GdbStub::Stopped(GuestCpu& cpu, GuestStop why) {
  // The script is rewritten at every library stop, before the done_ check, so it stays current
  // after the debugger leaves.
  if (why == GuestStop::kLibrary) WriteScript(cpu);
  if (done_) return GuestResume::kDetach;
  if (fd_ < 0) {
    // The first stop waits for the debugger.
    fd_ = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd_ < 0) {
      done_ = true;
      return GuestResume::kDetach;
    }
    const int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  CpuTarget target(cpu, symbols_);
  session_.SetStop(StopFor(why));
  // A stop reply goes out only when the debugger resumed the guest and is waiting for it; at the
  // first stop none is pending.
  if (awaiting_stop_) {
    Send(session_.StopReply());
    awaiting_stop_ = false;
  }
  for (;;) {
    while (events_.empty())
      if (!Receive(true)) return GuestResume::kDetach;
    RspEvent event = std::move(events_.front());
    events_.pop_front();
    switch (event.kind) {
      case RspEvent::Kind::kPacket: {
        Write("+");
        const RspReply reply = session_.Handle(event.payload, target);
        if (reply.send) Send(reply.payload);
        switch (reply.resume) {
          case Resume::kNone:
            break;
          case Resume::kContinue:
            awaiting_stop_ = true;
            return GuestResume::kContinue;
          case Resume::kStep:
            awaiting_stop_ = true;
            return GuestResume::kStep;
          case Resume::kDetach:
          case Resume::kKill:
            // Either way the boot runs on to its end: a simulated board has no process
            // to kill, and its artifacts are still wanted.
            Close();
            return GuestResume::kDetach;
        }
        break;
      }
      case RspEvent::Kind::kBadChecksum:
        Write("-");
        break;
      case RspEvent::Kind::kTooLong:
        Write("+");
        Send("E01");
        break;
      case RspEvent::Kind::kNack:
        // '-' asks for the last packet again, and it is resent exactly as framed.
        Write(last_sent_);
        break;
      case RspEvent::Kind::kInterrupt:  // already stopped
      case RspEvent::Kind::kAck:
        break;
    }
    // A failed write inside the loop closes the socket, and the guest is then released.
    if (fd_ < 0) return GuestResume::kDetach;
  }
}

void GdbStub::Finish() {
  // Only a debugger that resumed the guest and still waits is told it exited (W00).
  if (fd_ >= 0 && awaiting_stop_) {
    session_.SetStop(StopWhy::kExited);
    Send(session_.StopReply());
    awaiting_stop_ = false;
  }
  Close();
}

}  // namespace sim::gdb
