// Extension points for devices with behaviour of their own (a mailbox, a PHY
// controller, a trace channel). The machine hands a device every access whose first
// byte lies in the device's range, with the offset from the device's base; an access
// may run past the range's end, and the device decides what that means.
#pragma once

#include <cstdint>

namespace sim {

class MmioDevice {
 public:
  virtual ~MmioDevice() = default;
  // width is 1, 2, 4 or 8; values are little-endian in the low bytes.
  virtual std::uint64_t Read(std::uint64_t offset, std::uint8_t width) = 0;
  virtual void Write(std::uint64_t offset, std::uint8_t width, std::uint64_t value) = 0;
};

class IoDevice {
 public:
  virtual ~IoDevice() = default;
  // width is 1, 2 or 4.
  virtual std::uint64_t Read(std::uint16_t offset, std::uint8_t width) = 0;
  virtual void Write(std::uint16_t offset, std::uint8_t width, std::uint64_t value) = 0;
};

// Helpers for devices that are plain byte arrays: assemble or split a little-endian
// value one byte at a time.
template <class ReadByte>
std::uint64_t ComposeBytes(std::uint8_t width, ReadByte readByte) {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < width; ++i) v |= static_cast<std::uint64_t>(readByte(i)) << (8 * i);
  return v;
}

template <class WriteByte>
void SplitBytes(std::uint8_t width, std::uint64_t value, WriteByte writeByte) {
  for (unsigned i = 0; i < width; ++i) writeByte(i, static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace sim
