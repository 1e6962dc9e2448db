// boardsim boot on the default board, with either build of the drivers: the DSDT it
// dumps carries EPNB (the platform information block's page) and EPNL (33) as iasl reads
// them, the FADT points at that DSDT, and the 33 bytes the report reads back from
// simulated memory follow the packing rules for the board's platform block.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include "aml_name_patcher/patcher_test_support.h"
#include "sim/board/default_board.h"
#include "sim/testing/boardsim_boot.h"
#include "sim/testing/image_modes.h"

namespace {

using namespace patcher_test;

class PatcherEndToEnd : public ::testing::TestWithParam<sim::ImageMode> {
 protected:
  void SetUp() override { ASSERT_EQ(0, Booted().status) << Booted().output; }

  const sim::testing::BoardsimBoot& Booted() const { return sim::testing::BootBoardsimOnce(GetParam(), "patcher_e2e"); }
  const std::string& Report() const { return Booted().output; }
  fs::path AcpiDir() const { return Booted().Out() / "acpi"; }

  // EPNB and EPNL as iasl disassembles the dumped DSDT.
  void IaslNames(std::uint64_t* epnb, std::uint64_t* epnl) const {
    std::string log;
    const std::optional<std::string> dsl =
        IaslDisassemble(ReadFile(AcpiDir() / "DSDT.dat"), Booted().dir, "DSDT", &log);
    ASSERT_TRUE(dsl.has_value()) << log;
    EXPECT_EQ(std::string::npos, log.find("Incorrect checksum")) << log;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(*dsl, m, std::regex(R"(Name \(EPNB, 0x([0-9A-F]{8})\))"))) << *dsl;
    *epnb = std::stoull(m[1].str(), nullptr, 16);
    ASSERT_TRUE(std::regex_search(*dsl, m, std::regex(R"(Name \(EPNL, 0x([0-9A-F]{4})\))"))) << *dsl;
    *epnl = std::stoull(m[1].str(), nullptr, 16);
  }
};

TEST_P(PatcherEndToEnd, IaslReadsTheBlocksAddressAndLengthFromTheDsdt) {
  if (!HaveTool("iasl")) GTEST_SKIP() << "iasl is not installed";
  std::uint64_t epnb = 0, epnl = 0;
  IaslNames(&epnb, &epnl);
  EXPECT_NE(0xFFFF0000u, epnb) << "EPNB still holds its placeholder";
  EXPECT_NE(0u, epnb);
  EXPECT_EQ(0u, epnb % 4096);
  EXPECT_LT(epnb, 0x100000000u);
  EXPECT_EQ(0x21u, epnl);
}

TEST_P(PatcherEndToEnd, TheFadtPointsAtThePatchedDsdtWhoseChecksumHolds) {
  const Bytes dsdt = ReadFile(AcpiDir() / "DSDT.dat");
  ASSERT_GT(dsdt.size(), 36u);
  EXPECT_EQ(0, Sum8(dsdt));
  EXPECT_EQ(dsdt.size(), Le(dsdt, 4, 4));
  const std::optional<std::size_t> at = DeclaredValueOffset(dsdt, "EPNB", 0x0C);
  ASSERT_TRUE(at.has_value());
  EXPECT_NE(0xFFFF0000u, Le(dsdt, *at, 4));

  // The address acpidump.txt gives for the dumped DSDT is the one in the FADT's DSDT
  // and X_DSDT fields.
  const std::string text = Slurp(AcpiDir() / "acpidump.txt");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, std::regex("DSDT @ 0x([0-9A-F]{16})")));
  const std::uint64_t address = std::stoull(m[1].str(), nullptr, 16);
  const Bytes fadt = ReadFile(AcpiDir() / "FACP.dat");
  ASSERT_GE(fadt.size(), 148u);
  EXPECT_EQ(0, Sum8(fadt));
  EXPECT_EQ(address, Le(fadt, 40, 4));
  EXPECT_EQ(address, Le(fadt, 140, 8));
}

TEST_P(PatcherEndToEnd, TheReportShowsTheNamesAndTheFilledBlock) {
  // The driver line, the names and the block the report read from simulated memory.
  EXPECT_TRUE(std::regex_search(Report(), std::regex(R"(AmlNamePatcher\s+EFI_SUCCESS)"))) << Report();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(Report(), m,
                                std::regex(R"(DSDT integer names:  EPNB = 0x([0-9A-F]{8})  EPNL = 0x0021  )"
                                           R"(PNVB = 0x[0-9A-F]{8}  PNVL = 0x[0-9A-F]{4}\n)")))
      << Report();
  const std::uint64_t epnb = std::stoull(m[1].str(), nullptr, 16);
  ASSERT_TRUE(std::regex_search(Report(), m,
                                std::regex(R"(Platform information block at 0x([0-9A-F]{8}) \(33 bytes\):)"
                                           R"(((?: [0-9A-F]{2}){33})\n)")))
      << Report();
  EXPECT_EQ(epnb, std::stoull(m[1].str(), nullptr, 16));
  if (HaveTool("iasl")) {
    std::uint64_t iaslEpnb = 0, iaslEpnl = 0;
    IaslNames(&iaslEpnb, &iaslEpnl);
    EXPECT_EQ(iaslEpnb, epnb);
  }

  Bytes block;
  std::istringstream hex(m[2].str());
  for (unsigned v = 0; hex >> std::hex >> v;) block.push_back(static_cast<std::uint8_t>(v));
  const Bytes platform = BoardPlatformBlock(sim::DefaultBoard());
  const Bytes expected = ExpectedInformationBlock(platform);
  ASSERT_EQ(1, expected[0]) << "the default board's platform block is valid";
  EXPECT_EQ(expected, block);
}

INSTANTIATE_WITH_BOTH_IMAGE_MODES(PatcherEndToEnd);

}  // namespace
