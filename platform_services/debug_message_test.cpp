// DebugMessage: the CMOS switch, the trace hardware status and the record on the channel.
#include <gtest/gtest.h>

#include <string>

#include "platform_services/debug_message.h"
#include "platform_services/platform_services_test_support.h"
#include "platform_services/post_code.h"

namespace {

using platform_test::PlatformBoard;
using sim::testing::BoardWith;

// Builds a board patch that puts the switch byte at CMOS offset 3 (kDebugSwitchCmosIndex) and the
// status byte at offset 0xE8 of the region at 0xFE100000, which is kTraceStatusRegister.
std::string WithSwitchAndStatus(int switchByte, int status) {
  return R"({"cmos": [{"offset": 3, "width": 1, "value": )" + std::to_string(switchByte) +
         R"(}], "mmio_regions": [{"base": "0xFE100000", "size": "0x1000", "contents": [{"offset": "0xE8", "width": 1, "value": )" +
         std::to_string(status) + "}]}]}";
}

TEST(DebugMessageTest, TheSwitchAndTheHardwareStatusDecideWhetherARecordIsWritten) {
  struct Case {
    int switchByte, status;
    bool emitted;
  };
  // Only switch 1 with status 0x05 or 0x07 is expected to emit. Statuses 0x04, 0x03, 0x01 and 0xFF
  // do not, and a switch of 2 suppresses output just as 0 does.
  const Case cases[] = {
      {1, 0x05, true},  {1, 0x07, true},  {0, 0x05, false}, {2, 0x05, false},
      {1, 0xFF, false}, {1, 0x04, false}, {1, 0x03, false}, {1, 0x01, false},
  };
  for (const Case& c : cases) {
    PlatformBoard b(BoardWith(WithSwitchAndStatus(c.switchByte, c.status)));
    DebugMessage("value %d\n", 42);
    const auto& records = b.platform().Trace().Records();
    EXPECT_EQ(c.emitted ? 1u : 0u, records.size()) << c.switchByte << " " << c.status;
    // Skips the record checks when none is expected, or when the size check has already failed, so
    // records[0] is never read from an empty list.
    if (!c.emitted || records.empty()) continue;
    EXPECT_EQ(0x01FF0242u, records[0].header);
    EXPECT_TRUE(records[0].problem.empty()) << records[0].problem;
    EXPECT_EQ("value 42\r\n", records[0].payload);  // the format engine writes line ends as CR LF
    EXPECT_TRUE(records[0].origin == kTraceOriginGuid);
  }
}

TEST(DebugMessageTest, LongMessagesAreCutTo255AndEmptyOnesAreNotWritten) {
  PlatformBoard b(BoardWith(WithSwitchAndStatus(1, 5)));
  const std::string text(300, 'a');
  // Lengths 1, 7, 8, 13 and 255 each come out unchanged. The 300-character message is cut to 255
  // and the empty one writes nothing, which gives six records in all.
  for (std::size_t length : {1u, 7u, 8u, 13u, 255u}) DebugMessage("%a", std::string(length, 'b').c_str());
  DebugMessage("%a", text.c_str());
  DebugMessage("");
  const auto& records = b.platform().Trace().Records();
  ASSERT_EQ(6u, records.size());
  const std::size_t lengths[] = {1, 7, 8, 13, 255, 255};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(lengths[i], records[i].length) << i;
    EXPECT_EQ(lengths[i], records[i].payload.size()) << i;
    EXPECT_TRUE(records[i].problem.empty()) << i << " " << records[i].problem;
  }
  EXPECT_EQ(std::string(255, 'a'), records[5].payload);
}

// Runs with interrupts first on, then off. The recorded on/off accesses are replayed to know the
// interrupt state at each read of CMOS port 0x73, and afterwards the flag must match the one the
// test set.
TEST(DebugMessageTest, CmosAccessMasksInterruptsAndRestoresTheFlagItFound) {
  for (bool enabled : {true, false}) {
    PlatformBoard b(BoardWith(WithSwitchAndStatus(1, 5)));
    b.machine().SetInterrupts(enabled);
    b.machine().SetRecording(true);
    PostCode(0x1234);
    EXPECT_EQ(enabled, b.machine().InterruptsEnabled(0));
    bool maskedAtCmos = false;
    bool interrupts = enabled;
    for (const sim::Access& a : b.machine().Accesses()) {
      if (a.kind == sim::AccessKind::kInterruptsOff) interrupts = false;
      if (a.kind == sim::AccessKind::kInterruptsOn) interrupts = true;
      if (a.kind == sim::AccessKind::kIoRead && a.address == 0x73) maskedAtCmos = !interrupts;
    }
    EXPECT_TRUE(maskedAtCmos);
    ASSERT_EQ(1u, b.platform().Trace().Records().size());
    // PostCode also sends a debug line that shows the value as eight hex digits, and it passes the
    // value to the progress-code list.
    EXPECT_EQ("POSTCODE = <00001234>\r\n", b.platform().Trace().Records()[0].payload);
    EXPECT_EQ(0x1234u, b.machine().ProgressCodes().back().value);
  }
}

}  // namespace
