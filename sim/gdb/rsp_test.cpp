// The remote protocol's framing and commands against a fake target: what a debugger
// sends, and what a hostile or broken peer sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sim/gdb/rsp_framing.h"
#include "sim/gdb/rsp_session.h"

namespace sim::gdb {
namespace {

// 16 bytes of memory at 0x1000, registers numbered by value, a record of breakpoints.
class FakeTarget final : public DebugTarget {
 public:
  FakeTarget() {
    // Each register's value repeats the nibble r % 16 in every place, so each byte of register r
    // reads as two equal hex digits. Registers 16 to 23 repeat the values of 0 to 7.
    for (int r = 0; r < kRegisterCount; ++r) registers[r] = 0x1111111111111111ull * static_cast<unsigned>(r % 16);
    // Byte i holds 0xA0 + i, so a read at 0x1000 + i shows "a" followed by the digit i.
    for (int i = 0; i < 16; ++i) memory[i] = static_cast<std::uint8_t>(0xA0 + i);
  }
  std::uint64_t ReadRegister(int regno) override { return registers.at(regno); }
  void WriteRegister(int regno, std::uint64_t value) override { registers.at(regno) = value; }
  // Copies byte by byte until the length is met or the next address leaves the 16 mapped bytes. A
  // read that starts inside and runs past 0x1010 returns a short count, and one that starts below
  // 0x1000 returns 0.
  std::size_t ReadMemory(std::uint64_t address, std::uint8_t* out, std::size_t length) override {
    std::size_t n = 0;
    while (n < length && address + n >= kBase && address + n < kBase + sizeof memory) {
      out[n] = memory[address + n - kBase];
      ++n;
    }
    return n;
  }
  bool WriteMemory(std::uint64_t address, const std::uint8_t* bytes, std::size_t length) override {
    // Rejects the whole write unless every byte falls in the mapped range, and copies nothing on
    // failure.
    if (address < kBase || address + length > kBase + sizeof memory) return false;
    for (std::size_t i = 0; i < length; ++i) memory[address - kBase + i] = bytes[i];
    return true;
  }
  bool InsertBreakpoint(std::uint64_t address) override {
    // 0xBAD is the one address this fake refuses, which lets the session tests see how a target's
    // refusal is answered.
    if (address == 0xBAD) return false;
    breakpoints.insert(address);
    return true;
  }
  // Reports success even for an address that was never inserted.
  bool RemoveBreakpoint(std::uint64_t address) override {
    breakpoints.erase(address);
    return true;
  }
  // The list carries '$', '#', '*' and '}', which framing must escape. That lets the same document
  // exercise both the chunked reads and the escaping.
  std::string LibraryList() override { return "<library-list>$#*}</library-list>"; }

  static constexpr std::uint64_t kBase = 0x1000;
  // Keyed by register number; at() throws std::out_of_range for a number the map lacks.
  std::map<int, std::uint64_t> registers;
  std::uint8_t memory[16];
  std::set<std::uint64_t> breakpoints;
};

// Feeds the whole string to one fresh reader in a single call and returns every event it produced,
// in order.
std::vector<RspEvent> Read(const std::string& bytes) {
  PacketReader reader;
  std::vector<RspEvent> events;
  reader.Feed(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
              &events);
  return events;
}

TEST(RspFraming, PacketsAcksInterruptsAndBrokenFrames) {
  using K = RspEvent::Kind;
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<RspEvent> expect;
  };
  // A frame one byte longer than kMaxPayload with a correct checksum, so its only fault is its
  // length. The uint8_t wrap takes the sum modulo 256, and the two digits are its high and low
  // nibble in lower case.
  const std::string oversized = "$" + std::string(kMaxPayload + 1, 'm') + "#";
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < kMaxPayload + 1; ++i) sum = static_cast<std::uint8_t>(sum + 'm');
  static const char* digits = "0123456789abcdef";
  const std::string oversizedFramed = oversized + digits[sum >> 4] + digits[sum & 15];
  // Each case is one byte string fed at once. Truncated frames give no event because the reader
  // waits for more bytes. In "escaped bytes", '}' marks the next byte as XORed with 0x20, so 0x03
  // comes out as '#'.
  const Case cases[] = {
      {"plain packet", "$g#67", {{K::kPacket, "g"}}},
      {"upper-case checksum", "$qC#B4", {{K::kPacket, "qC"}}},
      {"empty packet", "$#00", {{K::kPacket, ""}}},
      {"acks and interrupt between packets", "+-\x03", {{K::kAck, ""}, {K::kNack, ""}, {K::kInterrupt, ""}}},
      {"noise between packets is ignored", "xyz$g#67zz", {{K::kPacket, "g"}}},
      {"escaped bytes", "$X0,1:}\x03#9f", {{K::kPacket, "X0,1:#"}}},
      {"bad checksum", "$g#68", {{K::kBadChecksum, ""}}},
      {"checksum not hex", "$g#6z", {{K::kBadChecksum, ""}}},
      {"a new packet cuts a truncated one", "$m10$g#67", {{K::kPacket, "g"}}},
      {"truncated packet gives nothing yet", "$m1000,4", {}},
      {"truncated checksum gives nothing yet", "$g#6", {}},
      {"0x03 inside a packet is data", "$a\x03#64", {{K::kPacket, "a\x03"}}},
      {"oversized packet", oversizedFramed, {{K::kTooLong, ""}}},
      {"two packets at once", "$g#67$?#3f", {{K::kPacket, "g"}, {K::kPacket, "?"}}},
  };
  for (const Case& c : cases) {
    const std::vector<RspEvent> got = Read(c.bytes);
    // The count is checked with ASSERT so a missing event stops the test before the loop indexes
    // past the shorter vector.
    ASSERT_EQ(c.expect.size(), got.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(c.expect[i].kind, got[i].kind) << c.name;
      EXPECT_EQ(c.expect[i].payload, got[i].payload) << c.name;
    }
  }
}

TEST(RspFraming, PacketsSplitAnywhereReadTheSame) {
  // The first payload holds '}' and '#', which FramePacket must escape. A cut can therefore fall
  // between an escape and its byte, inside a checksum, or just before the ack.
  const std::string bytes = FramePacket("X1000,2:}#") + "+" + FramePacket("m1000,4");
  // Every cut from 0 (all bytes in the second call) to the full size (all in the first) must give
  // the same three events. The reader must also end outside any packet.
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    PacketReader reader;
    std::vector<RspEvent> events;
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    reader.Feed(std::span<const std::uint8_t>(data, cut), &events);
    reader.Feed(std::span<const std::uint8_t>(data + cut, bytes.size() - cut), &events);
    ASSERT_EQ(3u, events.size()) << cut;
    EXPECT_EQ("X1000,2:}#", events[0].payload);
    EXPECT_EQ(RspEvent::Kind::kAck, events[1].kind);
    EXPECT_EQ("m1000,4", events[2].payload);
    EXPECT_FALSE(reader.InPacket());
  }
}

TEST(RspFraming, FramedPayloadsReadBackWhole) {
  // The empty payload and one holding every special character must come back byte for byte after
  // framing and reading.
  for (const std::string& payload : {std::string("OK"), std::string("l<a>$#*}</a>"), std::string()}) {
    const std::vector<RspEvent> events = Read(FramePacket(payload));
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(RspEvent::Kind::kPacket, events[0].kind);
    EXPECT_EQ(payload, events[0].payload);
  }
  // No run-length character and no unescaped '$' or '#' goes out.
  const std::string framed = FramePacket("a*b$c#d");
  EXPECT_EQ(std::string::npos, framed.find('*'));
  EXPECT_EQ(1u, std::count(framed.begin(), framed.end(), '#'));
}

// One step of a conversation: the packet, the expected payload or nullptr when nothing should be
// sent, and the resume action, which defaults to none.
struct CommandCase {
  const char* packet;
  const char* reply;  // nullptr: no reply is sent
  Resume resume = Resume::kNone;
};

// All cases share one session and one target, so they run in order and each sees the state earlier
// ones left. For example, a P write is read back by the next p.
void ExpectReplies(const std::vector<CommandCase>& cases, FakeTarget& target) {
  RspSession session;
  for (const CommandCase& c : cases) {
    const RspReply r = session.Handle(c.packet, target);
    if (c.reply == nullptr) {
      EXPECT_FALSE(r.send) << c.packet;
    } else {
      EXPECT_TRUE(r.send) << c.packet;
      EXPECT_EQ(c.reply, r.payload) << c.packet;
    }
    EXPECT_EQ(c.resume, r.resume) << c.packet;
  }
}

TEST(RspSession, ADebuggersConversation) {
  FakeTarget target;
  // The expected `g` reply gives each register two copies of the digit r % 16 per byte of
  // RegisterSize. So eflags (17) gives "11" four times and rip (16) gives sixteen zeros.
  std::string registers;
  for (int r = 0; r < kRegisterCount; ++r) {
    const std::string byte = std::string(1, "0123456789abcdef"[r % 16]) + "0123456789abcdef"[r % 16];
    for (int i = 0; i < RegisterSize(r); ++i) registers += byte;
  }
  // Register numbers in p and P are hex: p10 is 16 (rip), p11 is 17 (eflags), and p18 is 24, one
  // past the last general register. The P value is given in byte order and reads back unchanged.
  // m100e,8 asks for 8 bytes but only 0x100e and 0x100f exist, so two come back. Z1 lands in the
  // same breakpoint set as Z0, so after z0 removes 0x1004 only 0x1008 is left.
  ExpectReplies(
      {
          {"qSupported:multiprocess+;swbreak+;xmlRegisters=i386",
           "PacketSize=16384;qXfer:libraries:read+;qXfer:features:read+;swbreak+"},
          {"?", "T05"},
          {"qAttached", "1"},
          {"Hg0", "OK"},
          {"qfThreadInfo", "m1"},
          {"qsThreadInfo", "l"},
          {"g", registers.c_str()},
          {"p10", "0000000000000000"},  // rip
          {"p11", "11111111"},          // eflags: 4 bytes
          {"p18", "xx"},                // st0: unavailable
          {"P10=7856341200000000", "OK"},
          {"p10", "7856341200000000"},
          {"m1000,4", "a0a1a2a3"},
          {"m100e,8", "aeaf"},  // short: memory ends
          {"M1000,2:beef", "OK"},
          {"m1000,2", "beef"},
          {"X1002,0:", "OK"},
          {"X1002,1:\x7d", "OK"},
          {"m1002,1", "7d"},
          {"Z0,1004,1", "OK"},
          {"Z1,1008,1", "OK"},
          {"z0,1004,1", "OK"},
          {"vCont?", "vCont;c;C;s;S"},
          {"vCont;s:1;c", nullptr, Resume::kStep},
          {"vCont;c", nullptr, Resume::kContinue},
          {"c", nullptr, Resume::kContinue},
          {"s", nullptr, Resume::kStep},
          {"C05;2000", nullptr, Resume::kContinue},
          {"D", "OK", Resume::kDetach},
          {"k", nullptr, Resume::kKill},
          {"vKill;1", "OK", Resume::kKill},
      },
      target);
  // C05;2000 writes its address into rip before resuming, replacing the value P10 wrote earlier.
  EXPECT_EQ(0x2000u, target.registers[kRip]);  // C05;2000 resumed there
  EXPECT_EQ((std::set<std::uint64_t>{0x1008}), target.breakpoints);
  // The M write put 0xBE first. The X write stored the byte 0x7D as given, since Handle receives
  // payloads already unescaped.
  EXPECT_EQ(0xBE, target.memory[0]);
  EXPECT_EQ(0x7D, target.memory[2]);
}

TEST(RspSession, HostilePacketsGetErrorsOrEmptyReplies) {
  FakeTarget target;
  // A fresh target in the starting state, so the comparisons at the end show that no rejected
  // command wrote anything.
  const FakeTarget before;
  // An empty reply marks what the session does not support. E01 marks a packet it cannot parse or
  // whose stated and given lengths disagree. E02 marks a request that parsed but was refused by
  // the target or names an unmapped address or a register past kRegisterCount. The features object
  // answers E00 for an annex it does not know, and an offset past a document's end gives a bare
  // `l`.
  ExpectReplies(
      {
          {"", ""},
          {"j", ""},             // unknown command
          {"qNoSuchQuery", ""},  // unknown query
          {"vNoSuchVerb", ""},
          {"Z2,1000,4", ""},    // watchpoints are not offered
          {"Z0,BAD,1", "E02"},  // the target refused
          {"Z0,1000", "E01"},   // kind missing
          {"Z0", "E01"},
          {"Zx,1000,1", "E01"},
          {"z0,zz,1", "E01"},
          {"g00", "E01"},
          {"G00", "E01"},  // too short
          {"Gzz", "E01"},
          {"p", "E01"},
          {"pzz", "E01"},
          {"p11111111111111111", "E01"},  // 17 digits
          {"P10", "E01"},
          {"P10=12", "E01"},  // rip takes 8 bytes
          {"P10=zz00000000000000", "E01"},
          {"P99=00", "E02"},
          {"m", "E01"},
          {"m1000", "E01"},  // truncated
          {"m1000,", "E01"},
          {"m,4", "E01"},
          {"m1000,0", "E01"},
          {"mzz,4", "E01"},
          {"m0,4", "E02"},                  // unmapped
          {"mffffffffffffffff,10", "E02"},  // unmapped, wraps
          {"m11111111111111111,4", "E01"},  // address of 17 digits
          {"M1000,4:beef", "E01"},          // fewer bytes than stated
          {"M1000,1:beef", "E01"},          // more
          {"M1000,2:be", "E01"},
          {"M1000,2:zzzz", "E01"},
          {"M1000,2", "E01"},
          {"M0,2:beef", "E02"},                 // unmapped
          {"Mffffffffffffffff,2:beef", "E02"},  // wraps
          {"X1000,2:a", "E01"},
          {"X0,1:a", "E02"},
          {"cxyz", "E01"},
          {"C", "E01"},
          {"Szz", "E01"},
          {"vCont;x", "E01"},
          {"vCont;", "E01"},
          {"qXfer:libraries:read::", "E01"},
          {"qXfer:libraries:read::zz,10", "E01"},
          {"qXfer:features:read:other.xml:0,10", "E00"},
          {"qXfer:objects:read::0,10", ""},
          {"qXfer:libraries:read::ffff,10", "l"},  // past the end
      },
      target);
  // Nothing of that changed the target.
  EXPECT_EQ(before.registers, target.registers);
  EXPECT_EQ(0, std::memcmp(before.memory, target.memory, sizeof before.memory));
  // Every breakpoint insert above was refused or malformed, so none may have been recorded.
  EXPECT_TRUE(target.breakpoints.empty());
}

TEST(RspSession, DocumentsAreReadInParts) {
  FakeTarget target;
  RspSession session;
  const std::string list = target.LibraryList();
  std::string whole;
  // Asks for seven bytes at a time at the offset gathered so far, written in hex, until an `l`
  // reply. The bound of 100 requests stops a session that never ends the document.
  for (int parts = 0;; ++parts) {
    ASSERT_LT(parts, 100) << "no end";
    char offset[24];
    std::snprintf(offset, sizeof offset, "%zx", whole.size());
    const RspReply r = session.Handle(std::string("qXfer:libraries:read::") + offset + ",7", target);
    ASSERT_FALSE(r.payload.empty());
    // Each payload is a one-letter marker plus at most the seven bytes asked for.
    ASSERT_LE(r.payload.size(), 8u);
    whole += r.payload.substr(1);
    if (r.payload[0] == 'l') break;
    ASSERT_EQ('m', r.payload[0]);
  }
  EXPECT_EQ(list, whole);
  // A length far larger than the description returns the whole target.xml in one `l` reply.
  const RspReply xml = session.Handle("qXfer:features:read:target.xml:0,1000", target);
  EXPECT_EQ('l', xml.payload[0]);
  EXPECT_NE(std::string::npos, xml.payload.find("<architecture>i386:x86-64</architecture>"));
  EXPECT_NE(std::string::npos, xml.payload.find("<osabi>none</osabi>"));
}

TEST(RspSession, StopRepliesNameTheReason) {
  struct Case {
    StopWhy why;
    const char* reply;
  };
  const Case cases[] = {
      {StopWhy::kAttach, "T05"},    {StopWhy::kBreakpoint, "T05swbreak:;"}, {StopWhy::kStep, "T05"},
      {StopWhy::kInterrupt, "T02"}, {StopWhy::kLibrary, "T05library:;"},    {StopWhy::kExited, "W00"},
  };
  FakeTarget target;
  for (const Case& c : cases) {
    // A fresh session per reason, and `?` must answer with the same text StopReply builds.
    RspSession session;
    session.SetStop(c.why);
    EXPECT_EQ(c.reply, session.StopReply());
    EXPECT_EQ(c.reply, session.Handle("?", target).payload);
  }
}

}  // namespace
}  // namespace sim::gdb
