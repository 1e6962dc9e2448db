// The register mailbox at 0xFE000000. A command is four input words at 0x80-0x8C and
// the command word at 0x00; the status word at 0x04 shows busy (bit 0) until the command
// is done and then the error bit (bit 1); the output words are at 0x90-0x9C. Command
// 0x20A0 reads the 32-bit register at input word 0 of the board's register file into
// output word 0; any other command ends with the error bit.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/board/board.h"
#include "sim/machine/devices.h"

namespace sim {

inline constexpr std::uint64_t kMailboxBase = 0xFE000000;
inline constexpr std::uint64_t kMailboxSize = 0x100;
inline constexpr std::uint32_t kMailboxReadRegister = 0x000020A0;

class MailboxDevice : public MmioDevice {
 public:
  explicit MailboxDevice(const MailboxDescription& description);
  std::uint64_t Read(std::uint64_t offset, std::uint8_t width) override;
  void Write(std::uint64_t offset, std::uint8_t width, std::uint64_t value) override;

  struct Command {
    std::uint32_t command;
    std::array<std::uint32_t, 4> input;
  };
  const std::vector<Command>& Commands() const { return commands_; }
  std::uint64_t StatusReads() const { return status_reads_; }

 private:
  std::uint32_t RegisterFile(std::uint32_t offset) const;
  std::uint32_t Status();

  MailboxDescription description_;
  std::array<std::uint8_t, 0x10000> registers_{};
  std::array<std::uint8_t, kMailboxSize> window_{};
  std::uint32_t busy_left_ = 0;
  bool busy_ = false, error_ = false;
  std::vector<Command> commands_;
  std::uint64_t status_reads_ = 0;
};

}  // namespace sim
