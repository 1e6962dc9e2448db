// The register window of the network controller at bus 0, device 31, function 6 (its
// BAR at configuration offset 0x10, 128 KiB), with the PHY behind its command register:
//   0x20   PHY command: data bits 15-0, register 20-16, PHY address 25-21, operation
//          27-26 (1 write, 2 read); bit 28 reads back set when the command is done, and
//          a read leaves the PHY register's value in bits 15-0;
//   0xF00  bit 5: the software ownership flag, which reads back as written;
//   0x00   control: setting bits 16 and 17 resets the PHY, which sets bit 2 of 0x18.
// PHY 2 register 3 holds the revision. Every other register stores what is written.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "sim/board/board.h"
#include "sim/machine/devices.h"

namespace sim {

inline constexpr std::uint64_t kPhyControllerSize = 0x20000;

class PhyController : public MmioDevice {
 public:
  explicit PhyController(const PhyDescription& description) : description_(description) {}
  std::uint64_t Read(std::uint64_t offset, std::uint8_t width) override;
  void Write(std::uint64_t offset, std::uint8_t width, std::uint64_t value) override;

  struct PhyAccess {
    bool write;
    std::uint8_t phy, reg;
    std::uint16_t data;  // written, or returned by a read
  };
  const std::vector<PhyAccess>& PhyAccesses() const { return accesses_; }
  std::uint32_t Register(std::uint64_t offset) const;

 private:
  void Command(std::uint32_t value);

  PhyDescription description_;
  std::unordered_map<std::uint64_t, std::uint8_t> bytes_;
  std::uint32_t zero_reads_done_ = 0;
  std::vector<PhyAccess> accesses_;
};

}  // namespace sim
