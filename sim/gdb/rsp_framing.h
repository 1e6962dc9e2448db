// The framing of the GDB remote serial protocol: `$payload#xx` packets with a two-digit
// checksum, `}` escapes, the `+`/`-` acknowledgements and the interrupt byte (Ctrl-C).
// Pure byte handling with no socket, so that tests and the fuzzer drive it directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sim::gdb {

// The longest payload accepted (and advertised as PacketSize); a longer packet is read
// to its end and answered with an error.
inline constexpr std::size_t kMaxPayload = 0x4000;

struct RspEvent {
  enum class Kind {
    kPacket,       // a whole packet whose checksum holds: `payload` is unescaped
    kBadChecksum,  // a whole packet whose checksum does not hold (or is not hex)
    kTooLong,      // a whole packet longer than kMaxPayload
    kInterrupt,    // the interrupt byte 0x03 between packets
    kAck,          // '+'
    kNack,         // '-'
  };
  Kind kind;
  std::string payload;
};

class PacketReader {
 public:
  // Reads `bytes`, appending every event they complete. A packet may arrive in any
  // number of pieces; bytes between packets other than the ones above are ignored, and
  // a `$` inside a packet starts a new one (the cut one is dropped).
  void Feed(std::span<const std::uint8_t> bytes, std::vector<RspEvent>* events);
  // True while a packet has begun and not ended.
  bool InPacket() const { return state_ != State::kIdle; }

 private:
  enum class State { kIdle, kPayload, kEscape, kSum1, kSum2 };
  State state_ = State::kIdle;
  std::string payload_;
  std::uint8_t sum_ = 0;
  std::uint8_t stated_ = 0;
  bool bad_digit_ = false;
  bool too_long_ = false;
};

// `$payload#xx`, with `$`, `#`, `}` and `*` in the payload escaped.
std::string FramePacket(std::string_view payload);

}  // namespace sim::gdb
