/*
 * Register behaviour of the built-in devices. Each Read gives ComposeBytes the byte at offset + i,
 * and each Write takes byte i from SplitBytes. An access of any width that straddles registers or
 * runs past the backed bytes is therefore handled one byte at a time. Bytes with no backing read
 * 0xFF and are dropped on write, except inside an MmioRegionDevice, where bytes never set read 0.
 * The PM timer and the progress port read the shared VirtualClock.
 */
#include "sim/machine/builtin_devices.h"

namespace sim {

// For 1 ms of virtual time: 10^6 * 3579545 / 10^9 = 3579 ticks, rounded down.
std::uint32_t PmTimer::Value() const {
  // Ticks elapsed = ns * 3579545 / 10^9, in 128 bits so long runs cannot overflow.
  const auto ticks =
      static_cast<std::uint64_t>(static_cast<unsigned __int128>(clock_.Nanoseconds()) * kPmTimerHz / 1000000000u);
  // The counter keeps the low 24 bits of start plus ticks, so it wraps; for example, start
  // 0xFFFFF0 plus 0x20 ticks reads 0x000010 under the constant high byte.
  return static_cast<std::uint32_t>((start_ + ticks) & 0xFFFFFF) | (static_cast<std::uint32_t>(high_bits_) << 24);
}

std::uint64_t PmTimer::Read(std::uint16_t offset, std::uint8_t width) {
  const std::uint32_t value = Value();
  return ComposeBytes(width, [&](unsigned i) -> std::uint8_t {
    const unsigned at = offset + i;
    // Byte i of the result is byte offset + i of the value, counting from the low end; for
    // example, a 2-byte read at offset 2 returns bits 16-31.
    return at < 4 ? static_cast<std::uint8_t>(value >> (8 * at)) : 0xFF;
  });
}

std::uint64_t ProgressCodePort::Read(std::uint16_t offset, std::uint8_t width) {
  // Only offset 0 holds anything: the last byte written, or 0xFF before any write.
  return ComposeBytes(width, [&](unsigned i) -> std::uint8_t { return offset + i == 0 ? last_ : 0xFF; });
}

void ProgressCodePort::Write(std::uint16_t offset, std::uint8_t width, std::uint64_t value) {
  // Writes at other offsets are neither logged nor kept. A wider write at offset 0 is logged in
  // full, but only its low byte reads back.
  if (offset != 0) return;
  codes_.push_back(ProgressCode{clock_.Nanoseconds(), width, value});
  last_ = static_cast<std::uint8_t>(value);
}

CmosUpperBank::CmosUpperBank(const SparseBytes& contents) { ApplySparse(contents, bytes_); }

std::uint64_t CmosUpperBank::Read(std::uint16_t offset, std::uint8_t width) {
  return ComposeBytes(width, [&](unsigned i) -> std::uint8_t {
    switch (offset + i) {
      case 0:
        return index_;
      case 1:
        // The data port reads the byte the index names with bit 7 dropped; for example, index 0x85
        // reads byte 0x05.
        return bytes_[index_ & 0x7F];
      default:
        return 0xFF;
    }
  });
}

void CmosUpperBank::Write(std::uint16_t offset, std::uint8_t width, std::uint64_t value) {
  SplitBytes(width, value, [&](unsigned i, std::uint8_t b) {
    if (offset + i == 0) index_ = b;
    if (offset + i == 1) bytes_[index_ & 0x7F] = b;
  });
}

PciExpressWindow::PciExpressWindow(const std::vector<PciDevice>& devices) {
  for (const PciDevice& d : devices) {
    auto space = std::make_unique<std::array<std::uint8_t, 4096>>();
    space->fill(0);
    ApplySparse(d.config, *space);
    // The key equals offset >> 12 in ByteAt; for example, bus 0, device 31, function 3 is key
    // 0xFB, at window offset 0xFB000. A device listed twice keeps the later one's space.
    const std::uint32_t key = (static_cast<std::uint32_t>(d.bus) << 8) | (d.device << 3) | d.function;
    functions_[key] = std::move(space);
  }
}

std::uint8_t* PciExpressWindow::ByteAt(std::uint64_t offset) {
  // Offsets past the window and functions the board does not list give nullptr, so they read 0xFF
  // and ignore writes.
  if (offset >= kPciExpressSize) return nullptr;
  const auto it = functions_.find(static_cast<std::uint32_t>(offset >> 12));
  return it == functions_.end() ? nullptr : &(*it->second)[offset & 0xFFF];
}

std::uint64_t PciExpressWindow::Read(std::uint64_t offset, std::uint8_t width) {
  return ComposeBytes(width, [&](unsigned i) -> std::uint8_t {
    const std::uint8_t* b = ByteAt(offset + i);
    return b != nullptr ? *b : 0xFF;
  });
}

void PciExpressWindow::Write(std::uint64_t offset, std::uint8_t width, std::uint64_t value) {
  SplitBytes(width, value, [&](unsigned i, std::uint8_t v) {
    if (std::uint8_t* b = ByteAt(offset + i)) *b = v;
  });
}

SidebandWindow::SidebandWindow(const std::vector<SidebandPort>& ports) {
  for (const SidebandPort& p : ports)
    for (const ByteRun& run : p.registers)
      for (std::size_t i = 0; i < run.bytes.size(); ++i)
        bytes_[(static_cast<std::uint64_t>(p.port_id) << 16) + run.offset + i] = run.bytes[i];
}

std::uint64_t SidebandWindow::Read(std::uint64_t offset, std::uint8_t width) {
  return ComposeBytes(width, [&](unsigned i) -> std::uint8_t {
    const auto it = bytes_.find(offset + i);
    return it == bytes_.end() ? 0xFF : it->second;
  });
}

void SidebandWindow::Write(std::uint64_t offset, std::uint8_t width, std::uint64_t value) {
  SplitBytes(width, value, [&](unsigned i, std::uint8_t v) {
    // A write anywhere inside the window creates the byte, so an unnamed register reads back what
    // was written.
    if (offset + i < kSidebandSize) bytes_[offset + i] = v;
  });
}

MmioRegionDevice::MmioRegionDevice(std::uint64_t size, const SparseBytes& contents) : size_(size) {
  for (const ByteRun& run : contents)
    for (std::size_t i = 0; i < run.bytes.size(); ++i)
      if (run.offset + i < size_) bytes_[run.offset + i] = run.bytes[i];
}

std::uint64_t MmioRegionDevice::Read(std::uint64_t offset, std::uint8_t width) {
  return ComposeBytes(width, [&](unsigned i) -> std::uint8_t {
    if (offset + i >= size_) return 0xFF;
    const auto it = bytes_.find(offset + i);
    // Inside the region a byte never set reads 0; past size it reads 0xFF.
    return it == bytes_.end() ? 0 : it->second;
  });
}

void MmioRegionDevice::Write(std::uint64_t offset, std::uint8_t width, std::uint64_t value) {
  SplitBytes(width, value, [&](unsigned i, std::uint8_t v) {
    if (offset + i < size_) bytes_[offset + i] = v;
  });
}

}  // namespace sim
