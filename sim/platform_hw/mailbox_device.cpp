/*
 * Models the register mailbox. Stores at 0x80 and above fill the window. A 4-byte store of the
 * command word records the command, computes its result at once into the output words, and starts
 * a busy countdown. Status() runs that countdown down by one on each 4-byte read of the status
 * word.
 */
#include "sim/platform_hw/mailbox_device.h"

namespace sim {

namespace {

constexpr std::uint64_t kCommand = 0x00, kStatus = 0x04, kInput = 0x80, kOutput = 0x90;
constexpr std::uint32_t kBusy = 1u << 0, kError = 1u << 1;

}  // namespace

MailboxDevice::MailboxDevice(const MailboxDescription& description) : description_(description) {
  ApplySparse(description.registers, registers_);
}

std::uint32_t MailboxDevice::RegisterFile(std::uint32_t offset) const {
  return static_cast<std::uint32_t>(ComposeBytes(4, [&](unsigned i) -> std::uint8_t {
    const std::uint64_t at = static_cast<std::uint64_t>(offset) + i;
    // Bytes past the 64 KiB register file read 0xFF, as for a register at 0xFFFE.
    return at < registers_.size() ? registers_[at] : 0xFF;
  }));
}

std::uint32_t MailboxDevice::Status() {
  ++status_reads_;
  // With busy_reads 2, three reads return busy, busy, then idle: the first two decrement the count
  // and the third clears busy. With 0 the first read is already idle, and never_ready keeps busy
  // set forever.
  if (busy_ && !description_.never_ready) {
    if (busy_left_ == 0)
      busy_ = false;
    else
      --busy_left_;
  }
  return (busy_ ? kBusy : 0) | (error_ ? kError : 0);
}

std::uint64_t MailboxDevice::Read(std::uint64_t offset, std::uint8_t width) {
  if (offset == kStatus && width == 4) return Status();
  return ComposeBytes(
      width, [&](unsigned i) -> std::uint8_t { return offset + i < window_.size() ? window_[offset + i] : 0xFF; });
}

void MailboxDevice::Write(std::uint64_t offset, std::uint8_t width, std::uint64_t value) {
  SplitBytes(width, value, [&](unsigned i, std::uint8_t b) {
    // Bytes below 0x80 are never stored, so the command and status words read back 0 from the
    // window.
    if (offset + i < window_.size() && offset + i >= kInput) window_[offset + i] = b;
  });
  if (offset != kCommand || width != 4) return;
  Command c{static_cast<std::uint32_t>(value), {}};
  for (unsigned w = 0; w < 4; ++w)
    c.input[w] = static_cast<std::uint32_t>(ComposeBytes(4, [&](unsigned i) { return window_[kInput + 4 * w + i]; }));
  commands_.push_back(c);
  // The result is in place at once; busy covers the time the hardware would take.
  busy_ = true;
  busy_left_ = description_.busy_reads;
  // Any command other than 0x20A0, or a description marked as erroring, sets the error bit and
  // leaves output word 0 at 0.
  error_ = description_.error || c.command != kMailboxReadRegister;
  const std::uint32_t result = error_ ? 0 : RegisterFile(c.input[0]);
  SplitBytes(4, result, [&](unsigned i, std::uint8_t b) { window_[kOutput + i] = b; });
  // Output words 1-3 are zeroed on every command.
  for (unsigned i = 4; i < 16; ++i) window_[kOutput + i] = 0;
}

}  // namespace sim
