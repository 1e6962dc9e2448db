// The earlier phase's placement of ACPI tables behind the hand-over HOB.
#include "sim/acpi/table_placer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "sim/acpi/pointer_targets.h"
#include "sim/acpi/sim_memory.h"
#include "sim/acpi/test_tables.h"
#include "sim/board/default_board.h"
#include "sim/board/hob_list.h"
#include "sim/testing/host_harness.h"
#include "sim/trace/text.h"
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
  board.hobs.hobs = {AcpiTablesHob{.tables = {"facp.aml", (dir / "dsdt.aml").string()}}};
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
    b.hobs.hobs = {AcpiTablesHob{.tables = {bad}}};
    EXPECT_FALSE(PlaceBoardAcpiTables(b, h_.core(), dir, &error)) << bad;
    EXPECT_NE(std::string::npos, error.find((dir / bad).string())) << error;
  }
  fs::remove_all(dir);
}

// An FPDT with the given records: type, length and (from byte 8, when the record has room
// for it) the pointer.
struct Record {
  std::uint16_t type;
  std::uint8_t length;
  std::uint64_t pointer;
};
Bytes Fpdt(const std::vector<Record>& records) {
  Bytes f = t::Table("FPDT", 36);
  for (const Record& r : records) {
    Bytes record(r.length, 0);
    record[0] = static_cast<std::uint8_t>(r.type);
    record[2] = r.length;
    record[3] = 1;
    if (r.length >= 16) std::memcpy(record.data() + 8, &r.pointer, 8);
    f.insert(f.end(), record.begin(), record.end());
  }
  const auto length = static_cast<std::uint32_t>(f.size());
  std::memcpy(f.data() + 4, &length, 4);
  return f;
}

// The memory map's type of the page at `address` (as an operating system reads the map).
std::optional<std::uint32_t> MapTypeOf(DxeCore& core, std::uint64_t address) {
  UINTN size = 0, key = 0, descriptorSize = 0;
  UINT32 version = 0;
  core.BootServices()->GetMemoryMap(&size, nullptr, &key, &descriptorSize, &version);
  std::vector<std::uint8_t> map(size + 8 * descriptorSize);
  size = map.size();
  if (EfiError(core.BootServices()->GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(map.data()), &key,
                                                 &descriptorSize, &version)))
    return std::nullopt;
  for (std::size_t at = 0; at + descriptorSize <= size; at += descriptorSize) {
    const auto* d = reinterpret_cast<const EFI_MEMORY_DESCRIPTOR*>(map.data() + at);
    if (d->PhysicalStart <= address && address < d->PhysicalStart + d->NumberOfPages * EFI_PAGE_SIZE) return d->Type;
  }
  return std::nullopt;
}

std::uint64_t PointerAt(std::uint64_t table, std::size_t offset) { return Le64(At(table, offset + 8), offset); }

TEST_F(Placer, FpdtPointersLeadToTablesPlacedInReservedMemory) {
  // The S3 pointer first, as some firmware writes them, then the basic boot pointer.
  const std::vector<Bytes> tables = {t::Fadt(), Fpdt({{1, 16, 0x7B453730}, {0, 16, 0x7B453750}})};
  std::string error;
  const std::optional<PlacedAcpiTables> p = PlaceAcpiTables(h_.core(), tables, {}, &error);
  ASSERT_TRUE(p) << error;
  const std::uint64_t fpdt = p->tables[1];
  EXPECT_EQ(0, Sum8(At(fpdt, tables[1].size())));
  const std::uint64_t s3pt = PointerAt(fpdt, 44), fbpt = PointerAt(fpdt, 60);
  ASSERT_TRUE(p->basic_boot_table);
  EXPECT_EQ(fbpt, *p->basic_boot_table);
  for (const std::uint64_t target : {s3pt, fbpt}) {
    EXPECT_NE(0u, target);
    EXPECT_LT(target, 0x100000000ULL);
    EXPECT_EQ(std::optional<std::uint32_t>(EfiReservedMemoryType), MapTypeOf(h_.core(), target));
  }
  // Minimal tables: the basic boot performance record with every time 0, an empty S3 table.
  const Bytes fbptBytes = MinimalPointedAt(AcpiPointer::kFpdtBasicBoot);
  ASSERT_EQ(56u, fbptBytes.size());
  EXPECT_EQ(0, std::memcmp(At(fbpt, 56).data(), fbptBytes.data(), 56));
  EXPECT_EQ(0, std::memcmp(fbptBytes.data(), "FBPT\x38\0\0\0\x02\0\x30\x02", 12));
  for (std::size_t at = 16; at < 56; ++at) EXPECT_EQ(0, fbptBytes[at]) << at;
  EXPECT_EQ(0, std::memcmp(At(s3pt, 8).data(), "S3PT\x08\0\0\0", 8));
  ASSERT_EQ(2u, p->findings.size());
  EXPECT_EQ("FPDT: the S3 performance table pointer (record at offset 36) 0x7B453730 rewritten to " + HexText(s3pt) +
                ", reserved memory holding a minimal table of 8 bytes",
            p->findings[0]);
  EXPECT_EQ("FPDT: the basic boot performance table pointer (record at offset 52) 0x7B453750 rewritten to " +
                HexText(fbpt) + ", reserved memory holding a minimal table of 56 bytes",
            p->findings[1]);
  // Other tables are not taken for performance tables.
  EXPECT_EQ(0, std::memcmp(At(p->tables[0], 8).data(), "FACP", 4));
}

TEST_F(Placer, TheBoardsBytesAreWhatAnFpdtPointerLeadsTo) {
  AcpiPlacementOptions options;
  AcpiPointedAt fbpt{AcpiPointer::kFpdtBasicBoot, Bytes(64, 0)};
  std::memcpy(fbpt.bytes.data(), "FBPT\x40\0\0\0", 8);
  fbpt.bytes[63] = 0xA5;
  options.pointed_at = {fbpt};
  std::string error;
  const std::optional<PlacedAcpiTables> p =
      PlaceAcpiTables(h_.core(), {Fpdt({{0, 16, 0x605A7000}, {1, 16, 0x605A8000}})}, options, &error);
  ASSERT_TRUE(p) << error;
  const std::uint64_t placed = PointerAt(p->tables[0], 44);
  EXPECT_EQ(0, std::memcmp(At(placed, 64).data(), fbpt.bytes.data(), 64));
  ASSERT_EQ(2u, p->findings.size());
  EXPECT_NE(std::string::npos, p->findings[0].find("holding the board's 64 bytes")) << p->findings[0];
  EXPECT_NE(std::string::npos, p->findings[1].find("holding a minimal table of 8 bytes")) << p->findings[1];
}

TEST_F(Placer, FpdtPointersThatCannotBeFollowedAreLeftAndNamed) {
  struct Case {
    const char* what;
    Bytes fpdt;
    const char* finding;
  };
  Bytes overlong = Fpdt({{2, 16, 0}, {0, 16, 0x7000}});
  overlong[52 + 2] = 40;  // the second record claims more than the table holds
  const Case cases[] = {
      {"a null pointer", Fpdt({{0, 16, 0}}),
       "FPDT: the basic boot performance table pointer (record at offset 36) is 0; left as it is"},
      {"a record too short for its pointer", Fpdt({{0, 12, 0}}),
       "FPDT: the basic boot performance table pointer (record at offset 36) is 12 bytes, too short to hold the "
       "pointer; not followed"},
      {"a record past the table's end", overlong,
       "FPDT: the record at offset 52 (length 40) does not fit the table; the records from it on are not followed"},
  };
  for (const Case& c : cases) {
    std::string error;
    const std::optional<PlacedAcpiTables> p = PlaceAcpiTables(h_.core(), {c.fpdt}, {}, &error);
    ASSERT_TRUE(p) << c.what << ": " << error;
    EXPECT_EQ(std::vector<std::string>{c.finding}, p->findings) << c.what;
    EXPECT_EQ(std::optional<std::uint64_t>(0), p->basic_boot_table) << c.what;
    // The table is as given, apart from its checksum.
    EXPECT_EQ(0, std::memcmp(At(p->tables[0], c.fpdt.size()).data() + 10, c.fpdt.data() + 10, c.fpdt.size() - 10))
        << c.what;
  }
  // Without an FPDT nothing is said.
  std::string error;
  const std::optional<PlacedAcpiTables> none = PlaceAcpiTables(h_.core(), {t::Table("SSDT", 60)}, {}, &error);
  ASSERT_TRUE(none) << error;
  EXPECT_FALSE(none->basic_boot_table);
  EXPECT_TRUE(none->findings.empty());
}

TEST_F(Placer, TablesHandedOverAsBytesReplaceTheBoardsFilesButNotWhatItCarriesForPointers) {
  Board board;
  AcpiTablesHob list;
  list.tables = {"missing.aml"};  // never read once tables are handed over as bytes
  list.pointed_at = {{AcpiPointer::kFpdtS3, Bytes(8, 0x5A)}};
  board.hobs.hobs = {FvHob{0xFF000000, 0x1000}, list};
  Bytes rsdp(36, 0);
  std::memcpy(rsdp.data(), "RSD PTR ", 8);
  HandOverTables(board, {{"dump:1 (RSDP)", rsdp},
                         {"dump:5 (XSDT)", t::Table("XSDT", 44)},
                         {"dump:9 (FACP)", t::Fadt()},
                         {"dump:30 (FPDT)", Fpdt({{1, 16, 0x7000}})},
                         {"dump:35 (RSDT)", t::Table("RSDT", 40)},
                         {"dump:40 (FACP)", t::Fadt()}});
  ASSERT_EQ(2u, board.hobs.hobs.size());
  const auto& handed = std::get<AcpiTablesHob>(board.hobs.hobs[1]);
  EXPECT_TRUE(handed.tables.empty());
  ASSERT_EQ(3u, handed.loaded.size());  // the root pointer and root tables are the earlier phase's own
  EXPECT_EQ("dump:9 (FACP)", handed.loaded[0].name);
  EXPECT_EQ(1u, handed.pointed_at.size());
  // Errors name the tables as handed over.
  std::string error;
  EXPECT_FALSE(PlaceBoardAcpiTables(board, h_.core(), "/nonexistent", &error));
  EXPECT_EQ("dump:40 (FACP): a second FACP", error);

  board.hobs.hobs = {FvHob{0xFF000000, 0x1000}, list};
  HandOverTables(board, {{"dump:9 (FACP)", t::Fadt()}, {"dump:30 (FPDT)", Fpdt({{1, 16, 0x7000}})}});
  ASSERT_TRUE(PlaceBoardAcpiTables(board, h_.core(), "/nonexistent", &error)) << error;
  const auto& placed = std::get<AcpiTablesHob>(board.hobs.hobs[1]);
  EXPECT_NE(0u, placed.rsdp);
  EXPECT_EQ(std::optional<std::uint64_t>(0), placed.basic_boot_table);  // its FPDT has only the S3 pointer
  ASSERT_EQ(1u, placed.findings.size());
  EXPECT_NE(std::string::npos, placed.findings[0].find("holding the board's 8 bytes")) << placed.findings[0];

  // A board without the HOB gets one.
  Board bare;
  HandOverTables(bare, {{"dump:9 (FACP)", t::Fadt()}});
  ASSERT_EQ(1u, bare.hobs.hobs.size());
  EXPECT_EQ(1u, std::get<AcpiTablesHob>(bare.hobs.hobs[0]).loaded.size());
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
