// The earlier phase's placement of ACPI tables behind the hand-over HOB.
#include "sim/acpi/table_placer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "sim/acpi/sim_memory.h"
#include "sim/acpi/test_tables.h"
#include "sim/board/default_board.h"
#include "sim/board/hob_list.h"
#include "sim/testing/host_harness.h"
#include "support/uefi/acpi.h"
#include "support/uefi/acpi_table_hob.h"

namespace sim {
namespace {

namespace t = acpi_test;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

std::span<const std::uint8_t> At(std::uint64_t address, std::size_t size) {
  return {reinterpret_cast<const std::uint8_t*>(address), size};
}

class Placer : public ::testing::Test {
 protected:
  Placer() : h_(testing::BoardWith("{}")) {}
  std::uint32_t TypeOf(std::uint64_t address) {
    for (const AllocationInfo& a : h_.core().Outstanding())
      if (a.address <= address && address < a.address + a.size) return a.memoryType;
    return ~0u;
  }
  testing::HostHarness h_;
};

TEST_F(Placer, LinksTheFadtAndListsTheOtherTables) {
  const std::vector<Bytes> tables = {t::Table("APIC", 60), t::Fadt(), t::Facs(), t::Dsdt(t::SampleAml()),
                                     t::Table("SSDT", 80)};
  std::string error;
  const std::optional<PlacedAcpiTables> p = PlaceAcpiTables(h_.core(), tables, {}, &error);
  ASSERT_TRUE(p) << error;
  ASSERT_EQ(5u, p->tables.size());

  const auto rsdp = At(p->rsdp, 36);
  EXPECT_EQ(0, std::memcmp(rsdp.data(), "RSD PTR ", 8));
  EXPECT_EQ(2, rsdp[15]);
  EXPECT_EQ(0, Sum8(rsdp.first(20)));
  EXPECT_EQ(0, Sum8(rsdp));
  EXPECT_EQ(p->xsdt, Le64(rsdp, 24));
  EXPECT_EQ(p->rsdt, Le32(rsdp, 16));
  EXPECT_EQ(0, std::memcmp(rsdp.data() + 9, "TSTOEM", 6));  // the FADT's OEMID

  // FACS and DSDT are reached through the FADT only; the rest are listed in order.
  const auto xsdt = At(p->xsdt, Le32(At(p->xsdt, 8), 4));
  ASSERT_EQ(36u + 3 * 8, xsdt.size());
  EXPECT_EQ(0, Sum8(xsdt));
  EXPECT_EQ(p->tables[0], Le64(xsdt, 36));
  EXPECT_EQ(p->tables[1], Le64(xsdt, 44));
  EXPECT_EQ(p->tables[4], Le64(xsdt, 52));
  const auto rsdt = At(p->rsdt, Le32(At(p->rsdt, 8), 4));
  ASSERT_EQ(36u + 3 * 4, rsdt.size());
  EXPECT_EQ(p->tables[4], Le32(rsdt, 44));

  const auto fadt = At(p->tables[1], 276);
  EXPECT_EQ(p->tables[2], Le32(fadt, acpi::kFadtFirmwareCtrl));
  EXPECT_EQ(p->tables[3], Le32(fadt, acpi::kFadtDsdt));
  EXPECT_EQ(p->tables[3], Le64(fadt, acpi::kFadtXDsdt));
  EXPECT_EQ(0u, Le64(fadt, acpi::kFadtXFirmwareCtrl));
  for (std::size_t i : {0u, 1u, 3u, 4u}) {
    EXPECT_EQ(0, Sum8(At(p->tables[i], tables[i].size()))) << i;
    EXPECT_EQ(static_cast<std::uint32_t>(EfiACPIReclaimMemory), TypeOf(p->tables[i])) << i;
  }
  EXPECT_EQ(static_cast<std::uint32_t>(EfiACPIMemoryNVS), TypeOf(p->tables[2]));
  EXPECT_EQ(0, std::memcmp(At(p->tables[4], 80).data() + 10, tables[4].data() + 10, 70));

  AcpiPlacementOptions rsdtOnly;
  rsdtOnly.with_xsdt = false;
  const std::optional<PlacedAcpiTables> old = PlaceAcpiTables(h_.core(), tables, rsdtOnly, &error);
  ASSERT_TRUE(old) << error;
  EXPECT_EQ(0u, old->xsdt);
  EXPECT_EQ(0, At(old->rsdp, 20)[15]);
  EXPECT_EQ(0, Sum8(At(old->rsdp, 20)));
}

TEST_F(Placer, RefusesTableSetsNoEarlierPhaseWouldBuild) {
  Bytes shortLength = t::Table("SSDT", 40);
  shortLength[4] = 39;
  Bytes shortFacs = t::Facs();
  shortFacs.resize(40);
  struct Case {
    const char* what;
    std::vector<Bytes> tables;
    const char* message;
  };
  const Case cases[] = {
      {"two FADTs", {t::Fadt(), t::Fadt()}, "ACPI table 1: a second FACP"},
      {"a DSDT without FADT", {t::Dsdt(t::SampleAml())}, "ACPI tables: a FACS or DSDT needs an FADT to link it"},
      {"a Length that is not the size", {shortLength}, "ACPI table 0 (SSDT): Length does not match its size"},
      {"a FACS under 64 bytes", {t::Fadt(), shortFacs}, "ACPI table 1 (FACS): too short"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(PlaceAcpiTables(h_.core(), c.tables, {}, &error)) << c.what;
    EXPECT_EQ(c.message, error) << c.what;
  }
}

TEST_F(Placer, BoardTablesAreReadFromTheTableDirectoryAndNamedInTheHob) {
  const fs::path dir = fs::temp_directory_path() / ("placer_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const Bytes fadt = t::Fadt(), dsdt = t::Dsdt(t::SampleAml());
  std::ofstream(dir / "facp.aml", std::ios::binary).write(reinterpret_cast<const char*>(fadt.data()), fadt.size());
  std::ofstream(dir / "dsdt.aml", std::ios::binary).write(reinterpret_cast<const char*>(dsdt.data()), dsdt.size());
  std::ofstream(dir / "short.aml", std::ios::binary).write(reinterpret_cast<const char*>(dsdt.data()), 30);

  Board board;
  board.hobs.hobs = {AcpiTablesHob{{"facp.aml", (dir / "dsdt.aml").string()}, 0}};
  std::string error;
  ASSERT_TRUE(PlaceBoardAcpiTables(board, h_.core(), dir, &error)) << error;
  const std::uint64_t rsdp = std::get<AcpiTablesHob>(board.hobs.hobs[0]).rsdp;
  ASSERT_NE(0u, rsdp);
  EXPECT_EQ(0, std::memcmp(At(rsdp, 8).data(), "RSD PTR ", 8));
  // The HOB list now hands the RSDP over.
  const Bytes list = BuildHobList(board, 0x1000);
  const std::size_t hob = 56;  // right after the hand-off HOB
  EXPECT_EQ(0, std::memcmp(list.data() + hob + 8, &kAcpiTableHobGuid, 16));
  std::uint64_t handed = 0;
  std::memcpy(&handed, list.data() + hob + 24 + kAcpiTableHobRsdpOffset, 8);
  EXPECT_EQ(rsdp, handed);

  for (const char* bad : {"missing.aml", "short.aml"}) {
    Board b;
    b.hobs.hobs = {AcpiTablesHob{{bad}, 0}};
    EXPECT_FALSE(PlaceBoardAcpiTables(b, h_.core(), dir, &error)) << bad;
    EXPECT_NE(std::string::npos, error.find((dir / bad).string())) << error;
  }
  fs::remove_all(dir);
}

TEST_F(Placer, TheDefaultBoardsCompiledTablesArePlaceable) {
  const char* build = std::getenv("FW_BUILD_DIR");
  const fs::path dir = build != nullptr ? fs::path(build) / "acpi" : DefaultAcpiTableDir();
  Board board = DefaultBoard();
  std::string error;
  ASSERT_TRUE(PlaceBoardAcpiTables(board, h_.core(), dir, &error)) << error;
  int lists = 0;
  for (const BoardHob& hob : board.hobs.hobs)
    if (const auto* a = std::get_if<AcpiTablesHob>(&hob)) {
      EXPECT_NE(0u, a->rsdp);
      EXPECT_EQ(8u, a->tables.size());
      ++lists;
    }
  EXPECT_EQ(1, lists);
}

}  // namespace
}  // namespace sim
