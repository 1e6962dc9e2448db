/*
 * Handles GDB packets at the byte level. PacketReader turns incoming bytes, split into any chunks,
 * into events through a state machine kept across Feed calls. FramePacket builds outgoing packets.
 * Both take the checksum as the byte sum modulo 256 of the payload as sent, with escapes included.
 */
#include "sim/gdb/rsp_framing.h"

namespace sim::gdb {

namespace {

int HexDigit(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void PacketReader::Feed(std::span<const std::uint8_t> bytes, std::vector<RspEvent>* events) {
  for (const std::uint8_t c : bytes) {
    // A '$' restarts a packet unless it arrives as a checksum digit, where it only counts as a bad
    // digit.
    if (c == '$' && state_ != State::kSum1 && state_ != State::kSum2) {
      state_ = State::kPayload;
      payload_.clear();
      sum_ = 0;
      bad_digit_ = false;
      too_long_ = false;
      continue;
    }
    switch (state_) {
      case State::kIdle:
        if (c == 0x03) events->push_back({RspEvent::Kind::kInterrupt, {}});
        if (c == '+') events->push_back({RspEvent::Kind::kAck, {}});
        if (c == '-') events->push_back({RspEvent::Kind::kNack, {}});
        break;
      case State::kPayload:
      case State::kEscape:
        if (c == '#') {
          state_ = State::kSum1;
          break;
        }
        // The sum takes each raw byte, including '}' and the still-escaped byte after it, before
        // unescaping.
        sum_ = static_cast<std::uint8_t>(sum_ + c);
        if (state_ == State::kPayload && c == '}') {
          state_ = State::kEscape;
          break;
        }
        // Bytes past kMaxPayload are dropped but still summed, so the packet is read to its '#'
        // and checked.
        if (payload_.size() >= kMaxPayload) {
          too_long_ = true;
        } else {
          payload_.push_back(static_cast<char>(state_ == State::kEscape ? c ^ 0x20 : c));
        }
        state_ = State::kPayload;
        break;
      case State::kSum1:
      case State::kSum2: {
        const int d = HexDigit(c);
        if (d < 0) bad_digit_ = true;
        if (state_ == State::kSum1) {
          stated_ = static_cast<std::uint8_t>((d < 0 ? 0 : d) << 4);
          state_ = State::kSum2;
          break;
        }
        stated_ = static_cast<std::uint8_t>(stated_ | (d < 0 ? 0 : d));
        state_ = State::kIdle;
        RspEvent::Kind kind = RspEvent::Kind::kPacket;
        // A checksum mismatch wins over length: an overlong packet with a bad sum is reported as
        // kBadChecksum.
        if (bad_digit_ || stated_ != sum_)
          kind = RspEvent::Kind::kBadChecksum;
        else if (too_long_)
          kind = RspEvent::Kind::kTooLong;
        events->push_back({kind, kind == RspEvent::Kind::kPacket ? std::move(payload_) : std::string()});
        payload_.clear();
        break;
      }
    }
  }
}

std::string FramePacket(std::string_view payload) {
  static const char* digits = "0123456789abcdef";
  std::string out = "$";
  std::uint8_t sum = 0;
  auto put = [&](char c) {
    out.push_back(c);
    sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
  };
  for (const char c : payload) {
    // An escaped byte becomes '}' followed by the byte XOR 0x20: '#' (0x23) becomes '}' then 0x03.
    if (c == '$' || c == '#' || c == '}' || c == '*') {
      put('}');
      put(static_cast<char>(c ^ 0x20));
    } else {
      put(c);
    }
  }
  out.push_back('#');
  // Example: "OK" sums 0x4F + 0x4B = 0x9A, which gives "$OK#9a".
  out.push_back(digits[sum >> 4]);
  out.push_back(digits[sum & 15]);
  return out;
}

}  // namespace sim::gdb
