// Fuzzes the GDB stub's protocol without a socket: the input is what a peer sends, read
// by the packet reader in two pieces (the first byte says where it is cut), each packet
// handled against a small fake target. Every reply must frame and read back whole, and
// no packet may reach memory outside the target's 64 bytes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "sim/gdb/rsp_framing.h"
#include "sim/gdb/rsp_session.h"

namespace {

class Target final : public sim::gdb::DebugTarget {
 public:
  std::uint64_t ReadRegister(int regno) override { return registers[Index(regno)]; }
  void WriteRegister(int regno, std::uint64_t value) override { registers[Index(regno)] = value; }
  std::size_t ReadMemory(std::uint64_t address, std::uint8_t* out, std::size_t length) override {
    if (address < kBase || address >= kBase + sizeof memory) return 0;
    const std::size_t n = std::min<std::uint64_t>(length, kBase + sizeof memory - address);
    std::memcpy(out, memory + (address - kBase), n);
    return n;
  }
  bool WriteMemory(std::uint64_t address, const std::uint8_t* bytes, std::size_t length) override {
    if (address < kBase || length > sizeof memory || address - kBase > sizeof memory - length) return false;
    std::memcpy(memory + (address - kBase), bytes, length);
    return true;
  }
  bool InsertBreakpoint(std::uint64_t) override { return true; }
  bool RemoveBreakpoint(std::uint64_t) override { return true; }
  std::string LibraryList() override { return "<library-list><library name=\"a$#}*\"/></library-list>"; }

 private:
  static int Index(int regno) {
    if (regno < 0 || regno >= sim::gdb::kRegisterCount) __builtin_trap();
    return regno;
  }
  static constexpr std::uint64_t kBase = 0x1000;
  std::uint64_t registers[sim::gdb::kRegisterCount] = {};
  std::uint8_t memory[64] = {};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::size_t cut = std::min<std::size_t>(data[0], size - 1);
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  sim::gdb::PacketReader reader;
  std::vector<sim::gdb::RspEvent> events;
  reader.Feed(bytes.subspan(0, cut), &events);
  reader.Feed(bytes.subspan(cut), &events);
  Target target;
  sim::gdb::RspSession session;
  for (const sim::gdb::RspEvent& e : events) {
    if (e.kind != sim::gdb::RspEvent::Kind::kPacket) continue;
    if (e.payload.size() > sim::gdb::kMaxPayload) __builtin_trap();
    const sim::gdb::RspReply reply = session.Handle(e.payload, target);
    if (!reply.send) continue;
    const std::string framed = sim::gdb::FramePacket(reply.payload);
    sim::gdb::PacketReader back;
    std::vector<sim::gdb::RspEvent> read;
    back.Feed(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(framed.data()), framed.size()),
              &read);
    if (read.size() != 1 || read[0].kind != sim::gdb::RspEvent::Kind::kPacket || read[0].payload != reply.payload)
      __builtin_trap();
  }
  return 0;
}
