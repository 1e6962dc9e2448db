/*
 * Tests the table handover functions on tables built in memory, plus one temporary directory.
 * Table gives each table a valid or deliberately bad checksum, and local copies of Le and Sum
 * check the result's bytes independently of the library.
 */
#include "sim/os_check/table_handover.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

namespace sim {
namespace {

namespace fs = std::filesystem;

std::uint64_t Le(const std::vector<std::uint8_t>& b, std::size_t at, int width) {
  std::uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = v << 8 | b[at + i];
  return v;
}

std::uint8_t Sum(const std::vector<std::uint8_t>& b) {
  std::uint8_t s = 0;
  for (std::uint8_t x : b) s = static_cast<std::uint8_t>(s + x);
  return s;
}

// A table with a valid checksum (unless `bad`), OEM IDs "BRDSIM"/"CLIENT  ".
TableFile Table(const char* signature, std::size_t size, std::uint32_t revision, bool bad = false) {
  // The length goes at 4, the IDs at 10 and 16 and the revision at 24. The checksum byte makes the
  // sum 0, or 1 when bad is set.
  std::vector<std::uint8_t> b(size, 0);
  std::memcpy(b.data(), signature, 4);
  for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
  std::memcpy(b.data() + 10, "BRDSIM", 6);
  std::memcpy(b.data() + 16, "CLIENT  ", 8);
  for (int i = 0; i < 4; ++i) b[24 + i] = static_cast<std::uint8_t>(revision >> (8 * i));
  b[9] = static_cast<std::uint8_t>(-Sum(b) + (bad ? 1 : 0));
  return TableFile{std::string(signature) + ".dat", b};
}

TEST(TableHandover, CopiesKeepTheirByteSumAndOutrankTheFirmwaresRevision) {
  // With a firmware revision of 1, revisions 0 and 1 both become 2, while 7 stays 7.
  const FirmwarePlacement firmware{0x1FFE0040, 0x1FFE0000, 1};
  struct Case {
    const char* what;
    TableFile table;
    std::uint32_t revision;
  };
  for (const Case& c :
       {Case{"revision 1 becomes 2", Table("DSDT", 40, 1), 2}, Case{"revision 0 becomes 2", Table("SSDT", 40, 0), 2},
        Case{"a higher revision stays", Table("APIC", 44, 7), 7},
        Case{"a bad checksum stays bad", Table("HPET", 56, 1, true), 2}}) {
    const std::vector<std::uint8_t> copy = HandoverCopy(c.table, firmware);
    EXPECT_EQ(c.revision, Le(copy, 24, 4)) << c.what;
    // The sum stays 0 for the valid tables and 1 for the HPET with the bad checksum.
    EXPECT_EQ(Sum(c.table.bytes), Sum(copy)) << c.what;
  }
  const TableFile facs = Table("FACS", 64, 0);
  EXPECT_EQ(facs.bytes, HandoverCopy(facs, firmware)) << "the FACS has no header of that form";
}

TEST(TableHandover, TheFadtPointsAtTheFirmwaresDsdtAndFacs) {
  const FirmwarePlacement firmware{0x1FFE0040, 0x1FFE0000, 1};
  // 276 bytes is long enough for X_DSDT, which ends at byte 148.
  const std::vector<std::uint8_t> full = HandoverCopy(Table("FACP", 276, 1), firmware);
  EXPECT_EQ(0x1FFE0000u, Le(full, 36, 4));
  EXPECT_EQ(0x1FFE0040u, Le(full, 40, 4));
  EXPECT_EQ(0x1FFE0000u, Le(full, 132, 8));
  EXPECT_EQ(0x1FFE0040u, Le(full, 140, 8));
  EXPECT_EQ(0, Sum(full));
  // An ACPI 1.0 FADT of 116 bytes has no X_ fields to set.
  const std::vector<std::uint8_t> short1 = HandoverCopy(Table("FACP", 116, 1), firmware);
  EXPECT_EQ(116u, short1.size());
  EXPECT_EQ(0x1FFE0040u, Le(short1, 40, 4));
  EXPECT_EQ(0, Sum(short1));
}

TEST(TableHandover, ProcessorsOemIdsAndRootTables) {
  // 84 bytes is 44 for the header and MADT fields, three 8-byte local APIC entries and one 16-byte
  // x2APIC entry.
  TableFile madt = Table("APIC", 44 + 8 * 3 + 16, 1);
  // The enabled flag is byte 4 of a local APIC entry and byte 8 of an x2APIC entry.
  const std::uint8_t entries[] = {0, 8,  0, 0, 1, 0, 0, 0,                           // enabled
                                  0, 8,  1, 1, 0, 0, 0, 0,                           // disabled
                                  0, 8,  2, 2, 1, 0, 0, 0,                           // enabled
                                  9, 16, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};  // x2APIC, enabled
  std::memcpy(madt.bytes.data() + 44, entries, sizeof entries);
  // Two enabled local APICs plus the enabled x2APIC give 3; the disabled entry is not counted.
  EXPECT_EQ(3u, ProcessorCount({Table("DSDT", 36, 1), madt}));
  EXPECT_EQ(1u, ProcessorCount({Table("DSDT", 36, 1)}));
  TableFile dsdt = Table("DSDT", 36, 1);
  std::memcpy(dsdt.bytes.data() + 10, "APPLE\0", 6);
  // The FACP comes first in the list, but the DSDT's IDs are the ones used.
  const auto ids = OemIdsOf({Table("FACP", 276, 1), dsdt});
  ASSERT_TRUE(ids);
  EXPECT_EQ("APPLE", ids->oem_id) << "up to the first NUL";
  EXPECT_EQ("CLIENT  ", ids->oem_table_id) << "spaces kept";
  // A set with neither a DSDT nor an FACP gives nullopt.
  EXPECT_FALSE(OemIdsOf({Table("SSDT", 36, 1)}));
  TableFile rsdp{"RSDP.dat", std::vector<std::uint8_t>(36, 0)};
  std::memcpy(rsdp.bytes.data(), "RSD PTR ", 8);
  EXPECT_EQ("RSDP", rsdp.Signature());
  EXPECT_TRUE(IsRootTable(rsdp));
  EXPECT_TRUE(IsRootTable(Table("XSDT", 36, 1)));
  EXPECT_FALSE(IsRootTable(Table("SSDT", 36, 1)));
}

TEST(TableHandover, SmbiosStructuresDropTheEntryPointAndTheEndRecord) {
  // Entry point (0x20 bytes) then a type 1 structure with one string and the end record.
  std::vector<std::uint8_t> dump(0x20, 0);
  std::memcpy(dump.data(), "_SM3_", 5);
  // The formatted part is 4 bytes, then "A" with its NUL and the NUL that ends the set, 7 bytes in
  // all. The walk goes from offset 32 to 36, finds the double NUL at 37 and ends at 39.
  const std::vector<std::uint8_t> type1 = {1, 4, 0, 0, 'A', 0, 0};
  const std::vector<std::uint8_t> end = {127, 4, 1, 0, 0, 0};
  // The size field is 13, covering both records, and the table starts at offset 0x20.
  dump[12] = static_cast<std::uint8_t>(type1.size() + end.size());
  dump[16] = 0x20;
  dump.insert(dump.end(), type1.begin(), type1.end());
  dump.insert(dump.end(), end.begin(), end.end());
  EXPECT_EQ(type1, SmbiosStructures(dump));
  // Offset 0xF0 lies past the 45-byte dump.
  dump[16] = 0xF0;  // the table lies past the file
  EXPECT_TRUE(SmbiosStructures(dump).empty());
  EXPECT_TRUE(SmbiosStructures({'n', 'o'}).empty());
}

TEST(TableHandover, ATableSetIsAFolderOfTableFilesInNameOrder) {
  // The process ID in the name keeps parallel test runs from sharing a directory.
  const fs::path dir = fs::temp_directory_path() / ("table_set_" + std::to_string(getpid()));
  fs::create_directories(dir);
  auto write = [&](const char* name, const std::vector<std::uint8_t>& b) {
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  };
  write("SSDT.dat", Table("SSDT", 36, 1).bytes);
  write("dsdt.aml", Table("DSDT", 36, 1).bytes);
  // A file with another extension is ignored.
  write("notes.txt", {'x'});
  std::string error;
  const auto set = ReadTableSet(dir, &error);
  ASSERT_TRUE(set) << error;
  ASSERT_EQ(2u, set->size());
  // 'S' sorts before 'd' in byte order.
  EXPECT_EQ("SSDT.dat", (*set)[0].name);
  EXPECT_EQ("DSDT", (*set)[1].Signature());
  // A 2-byte table file makes the whole read fail.
  write("x.dat", {'A', 'B'});
  EXPECT_FALSE(ReadTableSet(dir, &error));
  EXPECT_NE(std::string::npos, error.find("x.dat: too short for a table")) << error;
  EXPECT_FALSE(ReadTableSet(dir / "absent", &error));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace sim
