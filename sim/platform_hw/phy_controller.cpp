/*
 * Models the network controller's register window as a sparse byte map. Bytes never written read
 * 0, and bytes past the 128 KiB window read 0xFF. A 4-byte write to the command register runs
 * Command, which decodes the PHY operation, logs it, and writes the result with the done bit back
 * into that register. A 4-byte control write with both reset bits sets the reset-done bit in the
 * status register. Two description flags make the ownership bit read back clear and leave commands
 * without done.
 */
#include "sim/platform_hw/phy_controller.h"

namespace sim {

namespace {

constexpr std::uint64_t kControl = 0x00, kStatus = 0x18, kCommand = 0x20, kOwnership = 0xF00;
constexpr std::uint32_t kCommandDone = 1u << 28;
constexpr std::uint32_t kResetBits = (1u << 16) | (1u << 17);
constexpr std::uint32_t kResetDone = 1u << 2;
constexpr std::uint32_t kOwned = 1u << 5;
constexpr std::uint8_t kRevisionPhy = 2, kRevisionRegister = 3;

}  // namespace

std::uint32_t PhyController::Register(std::uint64_t offset) const {
  return static_cast<std::uint32_t>(ComposeBytes(4, [&](unsigned i) -> std::uint8_t {
    const auto it = bytes_.find(offset + i);
    return it == bytes_.end() ? 0 : it->second;
  }));
}

std::uint64_t PhyController::Read(std::uint64_t offset, std::uint8_t width) {
  std::uint64_t value = ComposeBytes(width, [&](unsigned i) -> std::uint8_t {
    if (offset + i >= kPhyControllerSize) return 0xFF;
    const auto it = bytes_.find(offset + i);
    return it == bytes_.end() ? 0 : it->second;
  });
  // The ownership bit is masked wherever 0xF00 falls inside the access: a 4-byte read at 0xF00
  // clears bit 5, and a read at 0xEFF clears bit 13.
  if (description_.semaphore_stuck && offset <= kOwnership && kOwnership < offset + width)
    value &= ~(static_cast<std::uint64_t>(kOwned) << (8 * (kOwnership - offset)));
  return value;
}

void PhyController::Write(std::uint64_t offset, std::uint8_t width, std::uint64_t value) {
  SplitBytes(width, value, [&](unsigned i, std::uint8_t b) {
    if (offset + i < kPhyControllerSize) bytes_[offset + i] = b;
  });
  if (offset == kCommand && width == 4) Command(static_cast<std::uint32_t>(value));
  if (offset == kControl && width == 4 && (value & kResetBits) == kResetBits)
    Write(kStatus, 4, Register(kStatus) | kResetDone);
}

void PhyController::Command(std::uint32_t value) {
  // Done starts clear, so a stuck command writes the value back without it.
  std::uint32_t result = value & ~kCommandDone;
  if (!description_.command_stuck) {
    const std::uint8_t op = (value >> 26) & 3;
    const std::uint8_t phy = (value >> 21) & 0x1F;
    const std::uint8_t reg = (value >> 16) & 0x1F;
    if (op == 1) {
      accesses_.push_back(PhyAccess{true, phy, reg, static_cast<std::uint16_t>(value)});
    } else if (op == 2) {
      std::uint16_t data = 0;
      if (phy == kRevisionPhy && reg == kRevisionRegister) {
        // Only PHY 2 register 3 returns data. Its first zero_reads reads give 0 and later reads
        // give the revision, while reads of any other register give 0.
        if (zero_reads_done_ < description_.zero_reads)
          ++zero_reads_done_;
        else
          data = description_.revision;
      }
      accesses_.push_back(PhyAccess{false, phy, reg, data});
      // For example, 0x08430000 is op 2, PHY 2, register 3. The result keeps the command's high
      // half and places the read data in bits 15-0.
      result = (result & 0xFFFF0000) | data;
    }
    result |= kCommandDone;
  }
  SplitBytes(4, result, [&](unsigned i, std::uint8_t b) { bytes_[kCommand + i] = b; });
}

}  // namespace sim
