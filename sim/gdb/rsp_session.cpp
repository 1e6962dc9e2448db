#include "sim/gdb/rsp_session.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "sim/gdb/rsp_framing.h"

namespace sim::gdb {

namespace {

// Replies: a malformed packet, and a well-formed one the guest cannot satisfy (memory
// that is not there, a breakpoint that cannot be set).
constexpr const char* kMalformed = "E01";
constexpr const char* kRefused = "E02";

// A single x86-64 processor with no operating system: GDB then keeps the loaded images
// as the library list says (its GNU/Linux default would look for ELF link maps). GDB's
// Windows ABI would suit the images better, but a GDB built for Linux alone lacks it;
// the images' DWARF locates arguments and locals in any case.
constexpr std::string_view kTargetXml =
    "<?xml version=\"1.0\"?><!DOCTYPE target SYSTEM \"gdb-target.dtd\">"
    "<target version=\"1.0\"><architecture>i386:x86-64</architecture><osabi>none</osabi></target>";

// Replies hold at most this many bytes of memory (two hex digits each).
constexpr std::size_t kMaxRead = kMaxPayload / 2 - 16;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A whole big-endian hex number of 1 to 16 digits.
std::optional<std::uint64_t> ParseHex(std::string_view text) {
  if (text.empty() || text.size() > 16) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : text) {
    const int d = HexValue(c);
    if (d < 0) return std::nullopt;
    v = (v << 4) | static_cast<std::uint64_t>(d);
  }
  return v;
}

// Hex pairs to bytes; nullopt when the text is not whole pairs of hex digits.
std::optional<std::vector<std::uint8_t>> ParseBytes(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes(text.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int hi = HexValue(text[2 * i]), lo = HexValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return bytes;
}

void AppendHexBytes(std::string* out, const std::uint8_t* bytes, std::size_t length) {
  static const char* digits = "0123456789abcdef";
  for (std::size_t i = 0; i < length; ++i) {
    out->push_back(digits[bytes[i] >> 4]);
    out->push_back(digits[bytes[i] & 15]);
  }
}

// A register's value as the target's memory holds it: little-endian.
void AppendRegister(std::string* out, std::uint64_t value, int size) {
  std::uint8_t bytes[8];
  for (int i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  AppendHexBytes(out, bytes, static_cast<std::size_t>(size));
}

std::uint64_t LittleEndian(const std::uint8_t* bytes, int size) {
  std::uint64_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = (v << 8) | bytes[i];
  return v;
}

// "addr,length" with both hex.
bool ParseRange(std::string_view text, std::uint64_t* address, std::uint64_t* length) {
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return false;
  const auto a = ParseHex(text.substr(0, comma)), l = ParseHex(text.substr(comma + 1));
  if (!a || !l) return false;
  *address = *a;
  *length = *l;
  return true;
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

RspReply Reply(std::string payload) { return RspReply{true, std::move(payload), Resume::kNone}; }

}  // namespace

std::string XferChunk(std::string_view document, std::uint64_t offset, std::uint64_t length) {
  if (offset >= document.size()) return "l";
  const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(length, document.size() - offset));
  const bool last = offset + take >= document.size();
  return (last ? "l" : "m") + std::string(document.substr(static_cast<std::size_t>(offset), take));
}

std::string RspSession::StopReply() const {
  switch (why_) {
    case StopWhy::kExited:
      return "W00";
    case StopWhy::kBreakpoint:
      return "T05swbreak:;";
    case StopWhy::kLibrary:
      return "T05library:;";
    case StopWhy::kInterrupt:
      return "T02";
    case StopWhy::kAttach:
    case StopWhy::kStep:
      break;
  }
  return "T05";
}

RspReply RspSession::Handle(std::string_view packet, DebugTarget& target) {
  if (packet.empty()) return Reply("");
  const std::string_view args = packet.substr(1);
  switch (packet[0]) {
    case '?':
      return Reply(StopReply());
    case 'g': {
      if (!args.empty()) return Reply(kMalformed);
      std::string out;
      for (int r = 0; r < kRegisterCount; ++r) AppendRegister(&out, target.ReadRegister(r), RegisterSize(r));
      return Reply(out);
    }
    case 'G': {
      // GDB sends every register its g reply held; more (registers this stub does not
      // have) is ignored, fewer is an error.
      const auto bytes = ParseBytes(args);
      std::size_t need = 0;
      for (int r = 0; r < kRegisterCount; ++r) need += static_cast<std::size_t>(RegisterSize(r));
      if (!bytes || bytes->size() < need) return Reply(kMalformed);
      std::size_t at = 0;
      for (int r = 0; r < kRegisterCount; ++r) {
        target.WriteRegister(r, LittleEndian(bytes->data() + at, RegisterSize(r)));
        at += static_cast<std::size_t>(RegisterSize(r));
      }
      return Reply("OK");
    }
    case 'p': {
      const auto regno = ParseHex(args);
      if (!regno) return Reply(kMalformed);
      if (*regno >= kRegisterCount) return Reply("xx");  // unavailable
      std::string out;
      AppendRegister(&out, target.ReadRegister(static_cast<int>(*regno)), RegisterSize(static_cast<int>(*regno)));
      return Reply(out);
    }
    case 'P': {
      const std::size_t eq = args.find('=');
      if (eq == std::string_view::npos) return Reply(kMalformed);
      const auto regno = ParseHex(args.substr(0, eq));
      const auto bytes = ParseBytes(args.substr(eq + 1));
      if (!regno || !bytes) return Reply(kMalformed);
      if (*regno >= kRegisterCount) return Reply(kRefused);
      const int r = static_cast<int>(*regno);
      if (bytes->size() != static_cast<std::size_t>(RegisterSize(r))) return Reply(kMalformed);
      target.WriteRegister(r, LittleEndian(bytes->data(), RegisterSize(r)));
      return Reply("OK");
    }
    case 'm': {
      std::uint64_t address = 0, length = 0;
      if (!ParseRange(args, &address, &length) || length == 0) return Reply(kMalformed);
      // A range that wraps past the top of the address space reads up to the top only.
      length = std::min<std::uint64_t>({length, kMaxRead, ~address + 1 == 0 ? kMaxRead : ~address + 1});
      std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
      const std::size_t n = target.ReadMemory(address, bytes.data(), bytes.size());
      if (n == 0) return Reply(kRefused);
      std::string out;
      AppendHexBytes(&out, bytes.data(), std::min(n, bytes.size()));
      return Reply(out);
    }
    case 'M':
    case 'X': {
      const std::size_t colon = args.find(':');
      std::uint64_t address = 0, length = 0;
      if (colon == std::string_view::npos || !ParseRange(args.substr(0, colon), &address, &length))
        return Reply(kMalformed);
      const std::string_view data = args.substr(colon + 1);
      std::vector<std::uint8_t> bytes;
      if (packet[0] == 'M') {
        auto parsed = ParseBytes(data);
        if (!parsed) return Reply(kMalformed);
        bytes = std::move(*parsed);
      } else {
        bytes.assign(data.begin(), data.end());  // the framing has undone the escapes
      }
      if (bytes.size() != length) return Reply(kMalformed);
      if (length == 0) return Reply("OK");
      if (address + length < address) return Reply(kRefused);
      return Reply(target.WriteMemory(address, bytes.data(), bytes.size()) ? "OK" : kRefused);
    }
    case 'c':
    case 's':
      return ResumeCommand(args, target, packet[0] == 's' ? Resume::kStep : Resume::kContinue);
    case 'C':
    case 'S': {
      // The signal is dropped (a firmware processor has none to deliver); an address may follow.
      const std::size_t semi = args.find(';');
      if (!ParseHex(args.substr(0, semi))) return Reply(kMalformed);
      return ResumeCommand(semi == std::string_view::npos ? std::string_view() : args.substr(semi + 1), target,
                           packet[0] == 'S' ? Resume::kStep : Resume::kContinue);
    }
    case 'Z':
    case 'z':
      return Breakpoint(args, target, packet[0] == 'Z');
    case 'D':
      return RspReply{true, "OK", Resume::kDetach};
    case 'k':
      return RspReply{false, "", Resume::kKill};
    case 'H':
    case 'T':
      return Reply("OK");  // one thread, always alive
    case 'q':
    case 'v':
      return Query(packet, target);
    default:
      return Reply("");
  }
}

RspReply RspSession::ResumeCommand(std::string_view args, DebugTarget& target, Resume how) {
  if (!args.empty()) {
    const auto address = ParseHex(args);
    if (!address) return Reply(kMalformed);
    target.WriteRegister(kRip, *address);
  }
  return RspReply{false, "", how};
}

RspReply RspSession::Breakpoint(std::string_view args, DebugTarget& target, bool insert) {
  // type,address,kind: software (0) and hardware (1) execution breakpoints are the same
  // here; watchpoints are not offered.
  const std::size_t first = args.find(',');
  if (first == std::string_view::npos) return Reply(kMalformed);
  const std::string_view type = args.substr(0, first);
  const std::string_view rest = args.substr(first + 1);
  const std::size_t second = rest.find(',');
  if (second == std::string_view::npos) return Reply(kMalformed);
  const std::size_t conditions = rest.find(';');
  const auto address = ParseHex(rest.substr(0, second));
  const auto kind =
      ParseHex(rest.substr(second + 1, conditions == std::string_view::npos ? conditions : conditions - second - 1));
  if (type != "0" && type != "1") return Reply(ParseHex(type) ? "" : kMalformed);
  if (!address || !kind) return Reply(kMalformed);
  const bool ok = insert ? target.InsertBreakpoint(*address) : target.RemoveBreakpoint(*address);
  return Reply(ok ? "OK" : kRefused);
}

RspReply RspSession::Query(std::string_view packet, DebugTarget& target) {
  if (StartsWith(packet, "qSupported"))
    return Reply("PacketSize=" + std::to_string(kMaxPayload) + ";qXfer:libraries:read+;qXfer:features:read+;swbreak+");
  if (packet == "qAttached" || StartsWith(packet, "qAttached:")) return Reply("1");
  if (packet == "qC") return Reply("QC1");
  if (packet == "qfThreadInfo") return Reply("m1");
  if (packet == "qsThreadInfo") return Reply("l");
  if (StartsWith(packet, "qSymbol")) return Reply("OK");
  if (packet == "vCont?") return Reply("vCont;c;C;s;S");
  if (StartsWith(packet, "vCont;")) {
    // One thread: the first action decides.
    const std::string_view action = packet.substr(6, 1);
    if (action == "c" || action == "C") return RspReply{false, "", Resume::kContinue};
    if (action == "s" || action == "S") return RspReply{false, "", Resume::kStep};
    return Reply(kMalformed);
  }
  if (StartsWith(packet, "vKill")) return RspReply{true, "OK", Resume::kKill};
  if (StartsWith(packet, "qXfer:")) {
    // qXfer:<object>:read:<annex>:offset,length
    const std::string_view rest = packet.substr(6);
    const std::size_t colon = rest.rfind(':');
    std::uint64_t offset = 0, length = 0;
    if (colon == std::string_view::npos || !ParseRange(rest.substr(colon + 1), &offset, &length))
      return Reply(kMalformed);
    const std::string_view what = rest.substr(0, colon);
    if (what == "libraries:read:") return Reply(XferChunk(target.LibraryList(), offset, length));
    if (what == "features:read:target.xml") return Reply(XferChunk(kTargetXml, offset, length));
    if (StartsWith(what, "features:read:")) return Reply("E00");
    return Reply("");
  }
  return Reply("");
}

}  // namespace sim::gdb
