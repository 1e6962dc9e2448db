// The devices every simulated board has, configured from the board description:
// the ACPI PM timer, the progress-code port, the CMOS upper bank, the PCI Express
// configuration window, the sideband window and plain MMIO register regions.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "sim/board/board.h"
#include "sim/machine/devices.h"
#include "sim/machine/virtual_clock.h"

namespace sim {

inline constexpr std::uint16_t kPmTimerPort = 0x1808;
inline constexpr std::uint64_t kPmTimerHz = 3579545;
inline constexpr std::uint16_t kProgressCodePort = 0x80;
inline constexpr std::uint16_t kCmosIndexPort = 0x72;
inline constexpr std::uint64_t kPciExpressBase = 0xC0000000;
inline constexpr std::uint64_t kPciExpressSize = 0x10000000;  // 256 buses
inline constexpr std::uint64_t kSidebandBase = 0xE0000000;
inline constexpr std::uint64_t kSidebandSize = 0x01000000;  // 256 port IDs of 64 KiB

// ACPI PM timer at ports 0x1808-0x180B: a 24-bit counter at 3579545 Hz derived from
// the virtual clock, starting at the board's value, with constant bits 24-31 (0 for a
// plain 24-bit timer). Writes are ignored, as on hardware.
class PmTimer : public IoDevice {
 public:
  PmTimer(const VirtualClock& clock, std::uint32_t start, std::uint8_t highBits)
      : clock_(clock), start_(start & 0xFFFFFF), high_bits_(highBits) {}
  std::uint32_t Value() const;
  std::uint64_t Read(std::uint16_t offset, std::uint8_t width) override;
  void Write(std::uint16_t, std::uint8_t, std::uint64_t) override {}

 private:
  const VirtualClock& clock_;
  std::uint32_t start_;
  std::uint8_t high_bits_;
};

struct ProgressCode {
  std::uint64_t time_ns;
  std::uint8_t width;  // bytes of the write
  std::uint64_t value;
  bool operator==(const ProgressCode&) const = default;
};

// Port 0x80: logs every write with its virtual time and reads back the last byte.
class ProgressCodePort : public IoDevice {
 public:
  explicit ProgressCodePort(const VirtualClock& clock) : clock_(clock) {}
  const std::vector<ProgressCode>& Codes() const { return codes_; }
  std::uint64_t Read(std::uint16_t offset, std::uint8_t width) override;
  void Write(std::uint16_t offset, std::uint8_t width, std::uint64_t value) override;

 private:
  const VirtualClock& clock_;
  std::vector<ProgressCode> codes_;
  std::uint8_t last_ = 0xFF;
};

// CMOS upper bank: index port 0x72, data port 0x73, 128 bytes. Bit 7 of the index is
// ignored, so indexes 0x80-0xFF alias 0x00-0x7F. The index port reads back.
class CmosUpperBank : public IoDevice {
 public:
  explicit CmosUpperBank(const SparseBytes& contents);
  std::uint8_t Byte(std::uint8_t index) const { return bytes_[index & 0x7F]; }
  std::uint64_t Read(std::uint16_t offset, std::uint8_t width) override;
  void Write(std::uint16_t offset, std::uint8_t width, std::uint64_t value) override;

 private:
  std::array<std::uint8_t, 128> bytes_{};
  std::uint8_t index_ = 0;
};

// PCI Express configuration space at 0xC0000000: offset = bus << 20 | device << 15 |
// function << 12 | register. Each board device has 4 KiB (zero where the board gives
// nothing); absent devices read all ones and ignore writes; writes to present devices
// are stored.
class PciExpressWindow : public MmioDevice {
 public:
  explicit PciExpressWindow(const std::vector<PciDevice>& devices);
  std::uint64_t Read(std::uint64_t offset, std::uint8_t width) override;
  void Write(std::uint64_t offset, std::uint8_t width, std::uint64_t value) override;

 private:
  std::uint8_t* ByteAt(std::uint64_t offset);
  std::unordered_map<std::uint32_t, std::unique_ptr<std::array<std::uint8_t, 4096>>> functions_;
};

// Sideband window at 0xE0000000: offset = port ID << 16 | register offset. Registers
// the board names hold their values; every other byte reads all ones until written.
class SidebandWindow : public MmioDevice {
 public:
  explicit SidebandWindow(const std::vector<SidebandPort>& ports);
  std::uint64_t Read(std::uint64_t offset, std::uint8_t width) override;
  void Write(std::uint64_t offset, std::uint8_t width, std::uint64_t value) override;

 private:
  std::unordered_map<std::uint64_t, std::uint8_t> bytes_;
};

// A fixed MMIO region: `size` bytes, zero where the board gives nothing, writes stored.
// Bytes of an access that run past the end read all ones and are dropped on write.
class MmioRegionDevice : public MmioDevice {
 public:
  MmioRegionDevice(std::uint64_t size, const SparseBytes& contents);
  std::uint64_t Read(std::uint64_t offset, std::uint8_t width) override;
  void Write(std::uint64_t offset, std::uint8_t width, std::uint64_t value) override;

 private:
  std::uint64_t size_;
  std::unordered_map<std::uint64_t, std::uint8_t> bytes_;  // sparse: regions may be large
};

}  // namespace sim
