// The published namespace read through the SDT protocol at ready-to-boot, as a platform
// component would: on the default board, on hostile definition blocks and on real
// machines' tables, both builds of AcpiTableManager see the same objects and options,
// nothing is noticed, and the walk's write-back of unchanged integers leaves the
// published tables as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

#include "sim/acpi/acpi_artifacts.h"
#include "sim/acpi/acpidump_text.h"
#include "sim/acpi/table_placer.h"
#include "sim/board/default_board.h"
#include "sim/boot/boot_session.h"
#include "sim/fuzz_input/board_mutation.h"
#include "sim/testing/corpus_machines.h"
#include "sim/testing/image_modes.h"

namespace fs = std::filesystem;

namespace {

using sim::ImageMode;

struct Walked {
  sim::BootReport report;
  std::map<std::string, std::vector<std::uint8_t>> blocks;  // published DSDT and SSDT bytes
};

Walked Boot(const sim::Board& board, ImageMode mode, bool walk) {
  sim::BootOptions options = sim::testing::BuildBootOptions(mode);
  options.sdt_walk = walk;
  std::string error;
  Walked w;
  auto s = sim::BootSession::Create(board, options, &error);
  if (!s) {
    ADD_FAILURE() << error;
    return w;
  }
  w.report = s->Run();
  std::vector<std::string> problems;
  if (const auto published = sim::CollectPublishedTables(s->core(), &problems, &error))
    for (const sim::DumpedTable& t : *published)
      if (t.signature == "DSDT" || t.signature == "SSDT") w.blocks[t.signature] = t.bytes;
  return w;
}

// The default board with its DSDT's body overwritten from `at` on by `fill`.
sim::Board WithDsdtBody(std::size_t at, std::uint8_t fill, std::size_t count) {
  sim::Board board = sim::DefaultBoard();
  std::string error;
  EXPECT_TRUE(sim::fuzzing::LoadAcpiTables(board, sim::testing::BuildBootOptions(ImageMode::kHost).acpi_dir, &error))
      << error;
  for (sim::BoardHob& hob : board.hobs.hobs)
    if (auto* acpi = std::get_if<sim::AcpiTablesHob>(&hob))
      for (sim::AcpiTableBytes& t : acpi->loaded)
        if (t.bytes.size() > at && std::memcmp(t.bytes.data(), "DSDT", 4) == 0)
          std::fill(t.bytes.begin() + at, t.bytes.begin() + std::min(t.bytes.size(), at + count), fill);
  return board;
}

class SdtWalk : public ::testing::TestWithParam<ImageMode> {};

TEST_P(SdtWalk, TheDefaultBoardsNamespaceIsReadWholeAndLeftAsItWas) {
  const Walked walked = Boot(sim::DefaultBoard(), GetParam(), true);
  ASSERT_TRUE(walked.report.sdt_walk);
  const sim::SdtWalkSummary& s = *walked.report.sdt_walk;
  EXPECT_TRUE(walked.report.problems.empty()) << walked.report.problems.front();
  EXPECT_TRUE(s.protocol);
  EXPECT_GE(s.tables, 8u);
  EXPECT_EQ(2u, s.blocks) << "the DSDT and the SSDT";
  EXPECT_GT(s.objects, 100u);
  EXPECT_GE(s.max_depth, 3u);
  EXPECT_EQ(1u, s.root_bridge_found) << "\\_SB.PCI0 is in the DSDT";
  EXPECT_EQ(2u, s.rewritten) << "one integer in each block";
  EXPECT_EQ(2u, s.refused) << "\\_SB.PCI0 is not in the SSDT, in either form";
  // The integers written back were the ones there: the published blocks are unchanged.
  const Walked plain = Boot(sim::DefaultBoard(), GetParam(), false);
  EXPECT_FALSE(plain.report.sdt_walk);
  EXPECT_EQ(plain.blocks, walked.blocks);
}

// Bodies that are not AML, or AML with lengths that leave the table: the walk ends
// early without a fault, and both builds read them alike.
TEST_P(SdtWalk, HostileDefinitionBlocksAreReadWithinTheirBytes) {
  const struct {
    const char* what;
    std::size_t at;
    std::uint8_t fill;
    std::size_t count;
  } cases[] = {
      {"a body of 0xFF bytes", 36, 0xFF, 1 << 20},
      {"package lengths of four bytes that claim the most", 37, 0xFF, 4},
      {"a body cut to zeros past the first objects", 200, 0x00, 1 << 20},
      {"name prefixes without names", 36, 0x2F, 64},
  };
  static std::map<std::string, std::string> seen;  // the other build's summary of each case
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Walked w = Boot(WithDsdtBody(c.at, c.fill, c.count), GetParam(), true);
    ASSERT_TRUE(w.report.sdt_walk);
    EXPECT_TRUE(w.report.problems.empty()) << w.report.problems.front();
    EXPECT_EQ(2u, w.report.sdt_walk->blocks);
    const std::string text = sim::SdtWalkText(*w.report.sdt_walk);
    auto [it, first] = seen.emplace(c.what, text);
    if (!first) EXPECT_EQ(it->second, text) << "the two builds read the block differently";
  }
}

INSTANTIATE_WITH_BOTH_IMAGE_MODES(SdtWalk);

// Real machines' tables, handed over whole: thousands of objects, read alike by both
// builds, nothing noticed.
class SdtWalkRealMachine : public ::testing::TestWithParam<std::string> {};

TEST_P(SdtWalkRealMachine, BothBuildsReadTheMachinesNamespaceAlike) {
  const fs::path machine = fs::path(ACPI_CORPUS_DIR) / GetParam();
  if (!fs::is_regular_file(machine / "acpidump.txt")) GTEST_SKIP() << "no corpus machine at " << machine;
  std::string error;
  const auto dumped = sim::ReadAcpidumpFile(machine / "acpidump.txt", &error);
  ASSERT_TRUE(dumped) << error;
  std::vector<sim::AcpiTableBytes> tables;
  for (const sim::AcpidumpTable& t : *dumped) tables.push_back({t.signature, t.bytes});
  sim::Board board = sim::DefaultBoard();
  sim::HandOverTables(board, tables);
  std::string texts[2];
  for (ImageMode mode : {ImageMode::kHost, ImageMode::kEfi}) {
    const Walked w = Boot(board, mode, true);
    ASSERT_TRUE(w.report.sdt_walk);
    EXPECT_TRUE(w.report.problems.empty()) << w.report.problems.front();
    EXPECT_GE(w.report.sdt_walk->blocks, 1u);
    EXPECT_GT(w.report.sdt_walk->objects, 500u);
    texts[mode == ImageMode::kEfi] = sim::SdtWalkText(*w.report.sdt_walk);
  }
  EXPECT_EQ(texts[0], texts[1]);
}

INSTANTIATE_TEST_SUITE_P(Corpus, SdtWalkRealMachine,
                         ::testing::ValuesIn(sim::testing::CorpusMachines(fs::path(ACPI_CORPUS_DIR))),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return sim::testing::MachineTestName(info.param);
                         });

}  // namespace
