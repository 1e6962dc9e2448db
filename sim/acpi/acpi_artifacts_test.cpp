// The ACPI boot artifacts: acpidump's text form, file naming and what is written.
#include "sim/acpi/acpi_artifacts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "acpi_table_manager/table_store.h"
#include "sim/acpi/test_tables.h"
#include "sim/testing/host_harness.h"
#include "support/lib/pool.h"

namespace sim {
namespace {

namespace t = acpi_test;
namespace fs = std::filesystem;

// The output keeps the order of the list passed in. 0x00 and 0x7F show as dots in the ASCII
// column, and short lines are padded so that the ASCII column stays aligned.
TEST(Acpidump, TextFollowsAcpidumpsLayout) {
  DumpedTable table{"TEST", 0x12345678, {}};
  for (int i = 0; i < 20; ++i) table.bytes.push_back(static_cast<std::uint8_t>('A' + i));
  table.bytes[1] = 0x00;
  table.bytes[2] = 0x7F;
  DumpedTable rsdp{"RSDP", 0xFEDCBA9876543210, {'R', 'S', 'D', ' '}};
  EXPECT_EQ(
      "RSDP @ 0xFEDCBA9876543210\n"
      "    0000: 52 53 44 20                                      RSD \n"
      "\n"
      "TEST @ 0x0000000012345678\n"
      "    0000: 41 00 7F 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50  A..DEFGHIJKLMNOP\n"
      "    0010: 51 52 53 54                                      QRST\n"
      "\n",
      FormatAcpidump({rsdp, table}));
}

// 0x10010 bytes need offsets beyond four hex digits: the FFF0 line keeps four leading spaces,
// while 10000 widens to five digits and drops one space, so offsets never wrap to 0000.
TEST(Acpidump, LongTablesKeepCountingOffsets) {
  DumpedTable table{"DSDT", 0, std::vector<std::uint8_t>(0x10010, 0x20)};
  const std::string text = FormatAcpidump({table});
  EXPECT_NE(std::string::npos, text.find("\n    FFF0: "));
  EXPECT_NE(std::string::npos, text.find("\n   10000: "));
}

// Numbering is counted per signature over the whole list, so the third SSDT is SSDT2.dat even with
// a FACP in between; in "A?B " both the question mark and the trailing space become underscores.
TEST(DumpFiles, RepeatedSignaturesAreNumbered) {
  const std::vector<DumpedTable> tables = {{"RSDP", 0, {}}, {"SSDT", 0, {}}, {"SSDT", 0, {}},
                                           {"FACP", 0, {}}, {"SSDT", 0, {}}, {"A?B ", 0, {}}};
  EXPECT_EQ((std::vector<std::string>{"RSDP.dat", "SSDT.dat", "SSDT1.dat", "FACP.dat", "SSDT2.dat", "A_B_.dat"}),
            DumpFileNames(tables));
}

// Each test gets its own harness built by BoardWith from "{}" and an output directory named by
// process id under the temp directory, which the destructor removes.
class Artifacts : public ::testing::Test {
 protected:
  Artifacts()
      : h_(testing::BoardWith("{}")), out_(fs::temp_directory_path() / ("artifacts_" + std::to_string(getpid()))) {}
  ~Artifacts() override { fs::remove_all(out_); }
  testing::HostHarness h_;
  fs::path out_;
};

// With no RSDP, the walk fails before the acpi directory is created.
TEST_F(Artifacts, WithoutAnRsdpNothingIsWritten) {
  std::string error;
  EXPECT_FALSE(WriteAcpiArtifacts(h_.core(), out_, &error));
  EXPECT_EQ("no RSDP in the configuration table", error);
  EXPECT_FALSE(fs::exists(out_ / "acpi"));
}

TEST_F(Artifacts, WritesEveryTableTheStorePublishes) {
  // A zeroed store with its signature set is initialised and made the global store; the test then
  // expects its rsdp2 to be the RSDP that WriteAcpiArtifacts finds.
  auto* store = static_cast<TableStore*>(PoolAllocZeroed(sizeof(TableStore)));
  store->signature = kTableStoreSignature;
  ASSERT_EQ(EFI_SUCCESS, StoreInit(store));
  gTableStore = store;
  const std::vector<std::vector<std::uint8_t>> tables = {t::Fadt(), t::Facs(), t::Dsdt(t::SampleAml()),
                                                         t::Table("SSDT", 50, 1), t::Table("SSDT", 60, 2)};
  for (const auto& table : tables) {
    UINTN key = 0;
    ASSERT_EQ(EFI_SUCCESS, store->acpiTable.InstallAcpiTable(&store->acpiTable, table.data(), table.size(), &key));
  }
  std::string error;
  ASSERT_TRUE(WriteAcpiArtifacts(h_.core(), out_, &error)) << error;

  auto read = [this](const char* name) {
    std::ifstream in(out_ / "acpi" / name, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  EXPECT_EQ(std::vector<std::uint8_t>(store->rsdp2, store->rsdp2 + 36), read("RSDP.dat"));
  // 44 + 2*8 equals 36 + 3*8: a 36-byte header plus three entries, the FADT and both SSDTs, since
  // the FACS and DSDT are reached through the FADT. The RSDT likewise is 36 + 3*4.
  EXPECT_EQ(44u + 2 * 8, read("XSDT.dat").size());
  EXPECT_EQ(40u + 2 * 4, read("RSDT.dat").size());
  // The second SSDT lands in SSDT1.dat. The comparison starts at byte 10, past the signature,
  // Length, Revision and Checksum fields of the standard header, and covers the other 50 of its 60
  // bytes.
  const std::vector<std::uint8_t> ssdt1 = read("SSDT1.dat");
  ASSERT_EQ(60u, ssdt1.size());
  EXPECT_EQ(0, std::memcmp(ssdt1.data() + 10, tables[4].data() + 10, 50));
  // The FACS and FADT are checked by size only, and the DSDT against the size it was installed
  // with.
  EXPECT_EQ(64u, read("FACS.dat").size());
  EXPECT_EQ(tables[2].size(), read("DSDT.dat").size());
  EXPECT_EQ(276u, read("FACP.dat").size());

  // The text must open with the RSDP line, whose address is the store's rsdp2 padded to 16 hex
  // digits.
  std::ifstream text(out_ / "acpi" / "acpidump.txt");
  std::string first;
  std::getline(text, first);
  char expected[64];
  std::snprintf(expected, sizeof expected, "RSDP @ 0x%016llX",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(store->rsdp2)));
  EXPECT_EQ(expected, first);
  StoreRelease(store);
}

}  // namespace
}  // namespace sim
