/*
 * Unit tests that drive each platform device through Read and Write as firmware would. The mailbox
 * test runs a table of descriptions through the same command sequence. The trace test feeds
 * well-formed and broken records and checks both the decoding and the text form. The PHY test
 * covers the revision countdown, write logging, reset and the stuck flags. The controllers test
 * mounts DiscreteControllers over the configuration window of a default-board machine, then moves
 * root port secondary buses to check routing.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "sim/board/default_board.h"
#include "sim/machine/machine.h"
#include "sim/platform_hw/discrete_controller.h"
#include "sim/platform_hw/mailbox_device.h"
#include "sim/platform_hw/phy_controller.h"
#include "sim/platform_hw/trace_channel.h"

namespace sim {
namespace {

TEST(MailboxDeviceTest, CommandReadsTheRegisterFileAndShowsBusyThenErrorAsConfigured) {
  struct Case {
    const char* name;
    MailboxDescription d;
    std::uint32_t command;
    std::vector<std::uint32_t> statuses;  // the first status reads after the command
    std::uint32_t output;
  };
  MailboxDescription plain;
  // Register 0x1004 holds 0x12345678, stored little-endian.
  plain.registers = {ByteRun{0x1004, {0x78, 0x56, 0x34, 0x12}}};
  MailboxDescription slow = plain;
  slow.busy_reads = 2;
  MailboxDescription failing = plain;
  failing.error = true;
  MailboxDescription stuck = plain;
  stuck.never_ready = true;
  const Case cases[] = {
      {"ready at once", plain, kMailboxReadRegister, {0, 0}, 0x12345678},
      {"two busy reads", slow, kMailboxReadRegister, {1, 1, 0}, 0x12345678},
      {"error", failing, kMailboxReadRegister, {2}, 0},
      {"unknown command", plain, 0x1234, {2}, 0},
      {"never ready", stuck, kMailboxReadRegister, {1, 1, 1, 1}, 0x12345678},
  };
  for (const Case& c : cases) {
    MailboxDevice m(c.d);
    // Input word 0 selects the register, and input word 1 is only recorded.
    m.Write(0x80, 4, 0x1004);
    m.Write(0x84, 4, 7);
    m.Write(0x00, 4, c.command);
    for (std::size_t i = 0; i < c.statuses.size(); ++i) EXPECT_EQ(c.statuses[i], m.Read(0x04, 4)) << c.name << " " << i;
    EXPECT_EQ(c.output, m.Read(0x90, 4)) << c.name;
    ASSERT_EQ(1u, m.Commands().size()) << c.name;
    EXPECT_EQ(0x1004u, m.Commands()[0].input[0]) << c.name;
    EXPECT_EQ(7u, m.Commands()[0].input[1]) << c.name;
  }
}

// Writes one record the way the trace channel's users do.
void WriteRecord(TraceChannel& t, std::uint32_t header, const std::vector<std::uint8_t>& data) {
  t.Write(0x10, 4, header);
  std::size_t at = 0;
  // Data goes eight bytes at a time and then one byte at a time, so both store widths reach the
  // channel.
  for (; at + 8 <= data.size(); at += 8) {
    std::uint64_t v = 0;
    std::memcpy(&v, &data[at], 8);
    t.Write(0, 8, v);
  }
  for (; at < data.size(); ++at) t.Write(0, 1, data[at]);
  t.Write(0x30, 4, 0);
}

TEST(TraceChannelTest, DecodesOriginLengthAndPayloadAndNamesBrokenRecords) {
  VirtualClock clock;
  TraceChannel t(clock);
  const EFI_GUID origin = "C5046EFD-7BC3-4206-987C-32DA45026E6D"_guid;
  std::vector<std::uint8_t> good(16);
  std::memcpy(good.data(), &origin, 16);
  good.push_back(5);
  good.push_back(0);
  for (char c : std::string("Hi\n\"x")) good.push_back(static_cast<std::uint8_t>(c));
  // Header 0x01FF0242 has 0xFF in bits 23-16, so an origin GUID leads, and bit 9 set, so a 2-byte
  // length follows. good holds the GUID, length 5 and a 5-byte payload.
  WriteRecord(t, 0x01FF0242, good);
  // Seventeen bytes end one byte into the length field.
  std::vector<std::uint8_t> shortLength(good.begin(), good.begin() + 17);
  WriteRecord(t, 0x01FF0242, shortLength);
  std::vector<std::uint8_t> wrongLength = good;
  // Dropping the last byte leaves 4 payload bytes against length 5.
  wrongLength.pop_back();
  WriteRecord(t, 0x01FF0242, wrongLength);
  WriteRecord(t, 0x01000042, {'a', 'b'});  // no origin, no length
  ASSERT_EQ(4u, t.Records().size());
  EXPECT_EQ("Hi\n\"x", t.Records()[0].payload);
  EXPECT_TRUE(t.Records()[0].problem.empty());
  EXPECT_EQ(0, std::memcmp(&origin, &t.Records()[0].origin, 16));
  EXPECT_EQ("record ends inside its length", t.Records()[1].problem);
  EXPECT_EQ("length 5 but 4 payload bytes", t.Records()[2].problem);
  EXPECT_EQ("ab", t.Records()[3].payload);
  EXPECT_FALSE(t.Records()[3].has_origin);
  std::ostringstream text;
  WriteTraceRecords(t.Records(), text);
  // The quote, backslash and newline in the payload come out escaped, and a record without an
  // origin prints "-".
  EXPECT_NE(std::string::npos, text.str().find("C5046EFD-7BC3-4206-987C-32DA45026E6D \"Hi\\n\\\"x\"\n"));
  EXPECT_NE(std::string::npos, text.str().find("- \"ab\"\n"));
}

TEST(PhyControllerTest, CommandsCompleteAndTheRevisionAppearsAfterTheZeroReads) {
  PhyDescription d;
  d.revision = 0x0A31;
  d.zero_reads = 2;
  PhyController phy(d);
  std::vector<std::uint16_t> reads;
  for (int i = 0; i < 3; ++i) {
    // This reads PHY 2 register 3. With zero_reads 2, the first two reads return 0 and the third
    // returns the revision.
    phy.Write(0x20, 4, 0x08430000);
    const std::uint32_t r = static_cast<std::uint32_t>(phy.Read(0x20, 4));
    EXPECT_NE(0u, r & (1u << 28));
    reads.push_back(static_cast<std::uint16_t>(r));
  }
  EXPECT_EQ((std::vector<std::uint16_t>{0, 0, 0x0A31}), reads);
  // 0x043F6020 decodes as op 1 (write), PHY 1, register 31, data 0x6020.
  phy.Write(0x20, 4, 0x043F6020);
  ASSERT_EQ(4u, phy.PhyAccesses().size());
  EXPECT_TRUE(phy.PhyAccesses()[3].write);
  EXPECT_EQ(1, phy.PhyAccesses()[3].phy);
  EXPECT_EQ(31, phy.PhyAccesses()[3].reg);
  EXPECT_EQ(0x6020, phy.PhyAccesses()[3].data);
  // Reset: bits 16 and 17 of the control register raise bit 2 of 0x18.
  EXPECT_EQ(0u, phy.Read(0x18, 4) & 4);
  // 0x30000 sets bits 16 and 17.
  phy.Write(0x00, 4, 0x30000);
  EXPECT_EQ(4u, phy.Read(0x18, 4) & 4);

  PhyDescription stuck;
  stuck.semaphore_stuck = true;
  stuck.command_stuck = true;
  PhyController broken(stuck);
  // 0x20 is bit 5, the ownership flag.
  broken.Write(0xF00, 4, 0x20);
  EXPECT_EQ(0u, broken.Read(0xF00, 4) & 0x20);
  broken.Write(0x20, 4, 0x08430000);
  EXPECT_EQ(0u, broken.Read(0x20, 4) & (1u << 28));
}

TEST(DiscreteControllersTest, EachFollowsItsRootPortsSecondaryBusAndAnswersTheLevelCommand) {
  // On the default board 0:28.0 has bus 1 (a switch), 0:28.1 and 0:28.2 have none.
  VirtualClock clock;
  Machine machine(DefaultBoard(), clock);
  DiscreteControllerDescription answering;
  answering.port_device = 28;
  answering.port_function = 1;
  answering.security_level = 5;
  DiscreteControllerDescription silent;
  silent.port_device = 28;
  silent.port_function = 2;
  silent.device_id = 0x1136;
  silent.absent_reads = 2;
  auto device = std::make_unique<DiscreteControllers>(machine, std::vector{answering, silent});
  const DiscreteControllers* controllers = device.get();
  // Mounted over the whole window, the device sees every configuration access before the board
  // does.
  machine.AddMmioDevice(kPciExpressBase, kPciExpressSize, std::move(device));
  auto config = [](std::uint64_t bus, std::uint64_t dev, std::uint64_t fn, std::uint64_t reg) {
    return kPciExpressBase + (bus << 20) + (dev << 15) + (fn << 12) + reg;
  };

  // Without a secondary bus nothing answers on bus 0x3F; other functions pass through.
  EXPECT_EQ(0xFFFFFFFFu, machine.MmioRead(config(0x3F, 0, 0, 0), 4));
  // An access aimed at no controller passes through to the board's own configuration space.
  EXPECT_EQ(0x7A398086u, machine.MmioRead(config(0, 28, 1, 0), 4));
  const std::uint64_t switchId = machine.PeekMmio(config(1, 0, 0, 0), 4);
  EXPECT_NE(0xFFFFFFFFu, switchId);

  // Bus 0x3F lent to 0:28.1: the controller answers there and runs the command.
  machine.MmioWrite(config(0, 28, 1, 0x19), 1, 0x3F);
  EXPECT_EQ(0x15EA8086u, machine.MmioRead(config(0x3F, 0, 0, 0), 4));
  EXPECT_EQ(0xFFFFFFFFu, machine.MmioRead(config(0x3F, 1, 0, 0), 4)) << "only device 0, function 0";
  EXPECT_EQ(0u, machine.MmioRead(config(0x3F, 0, 0, 0x548), 4) & 1);
  machine.MmioWrite(config(0x3F, 0, 0, 0x54C), 4, 0x13);
  // Command 0x13 with level 5 gives 0x0501, the level in bits 15-8 and done in bit 0. Writing 0
  // then clears only bit 0.
  EXPECT_EQ(0x0501u, machine.MmioRead(config(0x3F, 0, 0, 0x548), 4));
  machine.MmioWrite(config(0x3F, 0, 0, 0x54C), 4, 0);
  EXPECT_EQ(0x0500u, machine.MmioRead(config(0x3F, 0, 0, 0x548), 4));
  machine.MmioWrite(config(0, 28, 1, 0x19), 1, 0);
  EXPECT_EQ(0xFFFFFFFFu, machine.MmioRead(config(0x3F, 0, 0, 0), 4)) << "the bus was taken back";
  EXPECT_EQ(switchId, machine.PeekMmio(config(1, 0, 0, 0), 4)) << "the switch behind 0:28.0 is untouched";

  // The second appears after two unanswered reads and never completes a command.
  machine.MmioWrite(config(0, 28, 2, 0x19), 1, 0x40);
  // With absent_reads 2, the first two reads return all ones and the third returns the device ID
  // at offset 2.
  EXPECT_EQ(0xFFFFu, machine.MmioRead(config(0x40, 0, 0, 2), 2));
  EXPECT_EQ(0xFFFFu, machine.MmioRead(config(0x40, 0, 0, 2), 2));
  EXPECT_EQ(0x1136u, machine.MmioRead(config(0x40, 0, 0, 2), 2));
  // The command still counts, but with no security level, done stays clear.
  machine.MmioWrite(config(0x40, 0, 0, 0x54C), 4, 0x13);
  EXPECT_EQ(0u, machine.MmioRead(config(0x40, 0, 0, 0x548), 4) & 1);

  ASSERT_EQ(2u, controllers->Controllers().size());
  EXPECT_EQ(1u, controllers->Controllers()[0].commands);
  // Each controller records only the bus it was reached on.
  EXPECT_EQ(std::vector<std::uint8_t>{0x3F}, controllers->Controllers()[0].buses);
  EXPECT_EQ(1u, controllers->Controllers()[1].commands);
  EXPECT_EQ(std::vector<std::uint8_t>{0x40}, controllers->Controllers()[1].buses);
}

}  // namespace
}  // namespace sim
