// Boots of the default board as board type 1 and as its type-5 variant: SetupDefaults
// publishes its overrides, board entries and variables, and EntryListFilter hands its
// list to the consumer protocol once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

#include "sim/board/board_parser.h"
#include "sim/board/default_board.h"
#include "sim/boot/boot_session.h"
#include "sim/boot/report_text.h"
#include "sim/core/image_call.h"
#include "sim/testing/image_modes.h"

namespace {

// Both builds of the drivers: the host shared objects and the firmware images.
class SetupDefaultsBoot : public ::testing::TestWithParam<sim::ImageMode> {};
INSTANTIATE_WITH_BOTH_IMAGE_MODES(SetupDefaultsBoot);

std::unique_ptr<sim::BootSession> Boot(const sim::Board& board, sim::ImageMode mode) {
  const sim::BootOptions options = sim::testing::BuildBootOptions(mode);
  std::string error;
  auto s = sim::BootSession::Create(board, options, &error);
  EXPECT_NE(nullptr, s) << error;
  return s;
}

// The last value each token was given by a driver.
std::map<std::uint64_t, std::uint64_t> Written(sim::BootSession& s) {
  std::map<std::uint64_t, std::uint64_t> out;
  for (const sim::PcdWrite& w : s.pcd().Writes())
    if (!EfiError(w.status)) out[w.token] = w.value;
  return out;
}

TEST_P(SetupDefaultsBoot, BoardTypeOneAndFivePublishTheirOverrides) {
  const char* source = std::getenv("FW_SOURCE_DIR");
  std::string error;
  const auto type5 = sim::LoadBoardFile(
      std::string(source != nullptr ? source : ".") + "/sim/board/variants/board-type-5.json", &error);
  ASSERT_TRUE(type5) << error;
  struct Case {
    const char* what;
    sim::Board board;
    std::uint64_t setupItems, pchItems, entries;
    UINT16 boardId;
  };
  // Type 1, identifier 0x2F, token 257 = 2: D, E and L (45 + L's new item); type 5,
  // identifier 0x39: M and S (49 "Setup" items, 15 "PchSetup" items).
  const Case cases[] = {{"type 1", sim::DefaultBoard(), 46, 19, 3, 0x2F}, {"type 5", *type5, 49, 15, 2, 0x39}};
  for (const Case& c : cases) {
    auto s = Boot(c.board, GetParam());
    ASSERT_NE(nullptr, s);
    const sim::BootReport report = s->Run();
    for (const sim::DriverRun& d : report.drivers) EXPECT_EQ(EFI_SUCCESS, d.status) << c.what << " " << d.name;
    EXPECT_TRUE(report.problems.empty()) << c.what << ": " << report.problems.front();
    const auto w = Written(*s);
    EXPECT_EQ(c.setupItems, w.at(614)) << c.what;
    EXPECT_EQ(c.pchItems, w.at(607)) << c.what;
    EXPECT_EQ(c.entries, w.at(533)) << c.what;
    EXPECT_EQ(1u, w.at(541)) << c.what << ": the board status HOB's channel 0 has no partner";
    // The callback published in 543 returns the board identifier.
    UINT16 id = 0;
    const auto callback = reinterpret_cast<EFI_STATUS(EFIAPI*)(UINT16*)>(w.at(543));
    EXPECT_EQ(EFI_SUCCESS, sim::CallImage(callback, &id)) << c.what;
    EXPECT_EQ(c.boardId, id) << c.what;
    // The list reached the consumer once: the all-zero entry.
    ASSERT_EQ(1u, report.entry_lists.size()) << c.what;
    EXPECT_EQ("count 1: 00000000000000000000000000000000", report.entry_lists[0]);
    // The arrays read back from the addresses the configuration values hold.
    ASSERT_FALSE(report.setup_overrides.empty()) << c.what;
    EXPECT_EQ("Setup: " + std::to_string(c.setupItems) + " items at ", report.setup_overrides[0].substr(0, 19))
        << report.setup_overrides[0];
    EXPECT_EQ(std::string::npos, report.setup_overrides[0].find("outside")) << report.setup_overrides[0];
    std::ostringstream text;
    sim::WriteReport(report, s->machine(), text);
    EXPECT_NE(std::string::npos, text.str().find("  token 614 = ")) << text.str();
    // 563 holds where the value of token 32 lives: named, not the simulator's address.
    EXPECT_NE(std::string::npos, text.str().find("  token 563 = the address of token 32's value\n")) << text.str();
  }
}

}  // namespace
