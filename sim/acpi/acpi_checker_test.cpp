// The checker of published tables accepts what the table store publishes and reports
// each kind of damage an operating system would trip over.
#include "sim/acpi/acpi_checker.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "acpi_table_manager/table_bytes.h"
#include "acpi_table_manager/table_store.h"
#include "sim/acpi/test_tables.h"
#include "sim/testing/host_harness.h"
#include "support/lib/pool.h"
#include "support/uefi/acpi.h"

namespace sim {
namespace {

namespace t = acpi_test;

// Each test starts from a TableStore built in pool memory with five tables installed through the
// store's own InstallAcpiTable, so the checker sees exactly what the store publishes.
class CheckerTest : public ::testing::Test {
 protected:
  CheckerTest() : h_(testing::BoardWith("{}")) {}
  void SetUp() override {
    // The block is zeroed before its signature is set and StoreInit runs, so every other field
    // starts at zero.
    store_ = static_cast<TableStore*>(PoolAllocZeroed(sizeof(TableStore)));
    store_->signature = kTableStoreSignature;
    ASSERT_EQ(EFI_SUCCESS, StoreInit(store_));
    // The global is set only after StoreInit has succeeded, because the ASSERT above returns first
    // on failure.
    gTableStore = store_;
    for (const auto& table :
         {t::Fadt(), t::Facs(), t::Dsdt(t::SampleAml()), t::Table("APIC", 60), t::Table("SSDT", 80)}) {
      UINTN key = 0;
      ASSERT_EQ(EFI_SUCCESS, store_->acpiTable.InstallAcpiTable(&store_->acpiTable, table.data(), table.size(), &key));
      // Keeps the address of the store's copy, found by its key, and not of the local bytes, since
      // the checker reports the installed copies' addresses; the order follows the list above.
      copies_.push_back(StoreFindByKey(store_, key)->table);
    }
  }
  void TearDown() override { StoreRelease(store_); }

  testing::HostHarness h_;
  TableStore* store_ = nullptr;
  // Indexed by position in the cases below: 0 FADT, 1 FACS, 2 DSDT, 3 APIC, 4 SSDT.
  std::vector<std::uint64_t> copies_;  // FADT, FACS, DSDT, APIC, SSDT
};

// Recomputes a header checksum over the table's own Length after an edit, so a case reports the
// damage it means to make and not a broken checksum as well.
void Fix(UINT8* table) {
  table_bytes::ChecksumSet(table, acpi::kHeaderChecksum, table_bytes::Read32(table, acpi::kHeaderLength));
}

// The XSDT's entries after entry 0 are only the APIC and the SSDT; the FACS and DSDT are reached
// through the FADT and are not listed.
TEST_F(CheckerTest, AcceptsTheStoresPublicationAndReportsWhatItFound) {
  const AcpiCheck c = CheckAcpiTables(h_.core());
  EXPECT_TRUE(c.ok()) << c.Summary();
  EXPECT_EQ(reinterpret_cast<std::uint64_t>(store_->rsdp1), c.rsdp1);
  EXPECT_EQ(reinterpret_cast<std::uint64_t>(store_->rsdp2), c.rsdp2);
  ASSERT_TRUE(c.fadt && c.facs && c.dsdt);
  EXPECT_EQ(copies_[0], c.fadt->address);
  EXPECT_EQ(copies_[1], c.facs->address);
  EXPECT_EQ(copies_[2], c.dsdt->address);
  ASSERT_EQ(2u, c.entries.size());
  EXPECT_EQ("APIC", c.entries[0].signature);
  EXPECT_EQ(copies_[4], c.entries[1].address);
  EXPECT_EQ(80u, c.entries[1].length);
}

TEST_F(CheckerTest, ReportsEachKindOfDamage) {
  struct Case {
    const char* what;
    std::function<void(TableStore*, const std::vector<std::uint64_t>&)> damage;
    const char* reported;
  };
  auto bytes = [](std::uint64_t a) { return reinterpret_cast<UINT8*>(a); };
  // Cases that want a bad checksum or a bad length leave the table unfixed; the others call Fix so
  // only the intended fault remains.
  const Case cases[] = {
      {"RSDP checksum", [](TableStore* s, auto&) { s->rsdp2[8] ^= 1; }, "ACPI 2.0 RSDP: bad checksum"},
      {"RSDP extended checksum", [](TableStore* s, auto&) { s->rsdp2[32] ^= 1; }, "bad extended checksum"},
      {"XSDT and RSDT disagree",
       [](TableStore* s, auto&) {
         // XSDT entries start at offset 36, 8 bytes each; entry 2's address overwrites entry 1, so
         // the XSDT lists the SSDT where both RSDTs still list the APIC.
         table_bytes::Write64(s->xsdt, 36 + 8, table_bytes::Read64(s->xsdt, 36 + 16));
         Fix(s->xsdt);
       },
       "disagree at entry 1"},
      {"an RSDT one entry short",
       [](TableStore* s, auto&) {
         // Length at offset 4 loses 4 bytes, one 32-bit entry, so rsdt1 lists 2 tables where rsdt2
         // lists 3.
         table_bytes::Write32(s->rsdt1, 4, table_bytes::Read32(s->rsdt1, 4) - 4);
         Fix(s->rsdt1);
       },
       "the ACPI 2.0 RSDT has 3 entries, the ACPI 1.0 RSDT 2"},
      {"a table's checksum", [&](TableStore*, auto& c) { bytes(c[3])[20] ^= 1; }, "(APIC at"},
      {"a table's Length past its pages", [&](TableStore*, auto& c) { table_bytes::Write32(bytes(c[4]), 4, 0x2000); },
       "runs past its allocation"},
      {"a Length below a header", [&](TableStore*, auto& c) { table_bytes::Write32(bytes(c[4]), 4, 20); },
       "is below 36"},
      {"both FACS links",
       [&](TableStore*, auto& c) {
         // Gives the FADT a 64-bit FACS link beside its 32-bit one, which the checker must reject
         // when both are set.
         table_bytes::Write64(bytes(c[0]), acpi::kFadtXFirmwareCtrl, c[1]);
         Fix(bytes(c[0]));
       },
       "are both set"},
      {"DSDT links that differ",
       [&](TableStore*, auto& c) {
         // The 64-bit DSDT link now names the APIC while the 32-bit one keeps the DSDT.
         table_bytes::Write64(bytes(c[0]), acpi::kFadtXDsdt, c[3]);
         Fix(bytes(c[0]));
       },
       "differ"},
      {"a FACS signature", [&](TableStore*, auto& c) { bytes(c[1])[0] = 'X'; }, "FACS at"},
      {"the DSDT's checksum", [&](TableStore*, auto& c) { bytes(c[2])[40] ^= 1; }, "(DSDT at"},
      {"a table listed twice",
       [](TableStore* s, auto&) {
         // Entry 2 takes entry 1's address in all three roots (8-byte entries in the XSDT, 4-byte
         // in the RSDTs), so the roots still agree and the APIC is listed twice.
         table_bytes::Write64(s->xsdt, 36 + 16, table_bytes::Read64(s->xsdt, 36 + 8));
         table_bytes::Write32(s->rsdt1, 36 + 8, table_bytes::Read32(s->rsdt1, 36 + 4));
         table_bytes::Write32(s->rsdt2, 36 + 8, table_bytes::Read32(s->rsdt2, 36 + 4));
         Fix(s->xsdt);
         Fix(s->rsdt1);
         Fix(s->rsdt2);
       },
       "twice"},
      {"an FADT whose OEM identity is not the roots'",
       [&](TableStore*, auto& c) {
         // Only the FADT's OEM table ID changes; Fix restores its checksum, so the identity
         // mismatch with the roots is what gets reported.
         bytes(c[0])[acpi::kHeaderOemTableId] = 'Z';
         Fix(bytes(c[0]));
       },
       "OEM identity differs from the FADT's"},
  };
  for (const Case& c : cases) {
    // Every case gets its own store and releases it below; copies_ is cleared because SetUp
    // appends to it.
    SetUp();  // a fresh publication for each kind of damage
    c.damage(store_, copies_);
    const AcpiCheck result = CheckAcpiTables(h_.core());
    EXPECT_FALSE(result.ok()) << c.what;
    EXPECT_NE(std::string::npos, result.Summary().find(c.reported)) << c.what << ":\n" << result.Summary();
    TearDown();
    copies_.clear();
  }
  SetUp();  // TearDown runs once more after the test body
}

// The summary must be exactly this one line: once no RSDP is found the checker reports nothing
// further.
TEST(CheckerWithoutTables, ReportsTheMissingRsdp) {
  testing::HostHarness h(testing::BoardWith("{}"));
  const AcpiCheck c = CheckAcpiTables(h.core());
  EXPECT_FALSE(c.ok());
  EXPECT_EQ("no RSDP in the configuration table\n", c.Summary());
}

}  // namespace
}  // namespace sim
