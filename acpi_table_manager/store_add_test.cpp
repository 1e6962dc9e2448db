// Installing and uninstalling tables: copies, keys, FADT links, root entries, growth
// of the root tables, refusals and allocation failures.
#include <algorithm>
#include <array>
#include <memory>

#include "acpi_table_manager/store_test_fixture.h"
#include "support/frame/driver_frame.h"

namespace store_test {
namespace {

TEST_F(StoreTest, RootTablesCarryTheConfiguredIdentityAndAnEmptyFadtSlot) {
  const UINTN key = Install(t::Table("SSDT", 100));
  const sim::AcpiCheck c = Check();
  EXPECT_FALSE(c.fadt);
  ASSERT_EQ(1u, c.entries.size());
  EXPECT_EQ(Address(key), c.entries[0].address);
  // Without an FADT, entry 0 of every root table is 0.
  EXPECT_EQ((std::vector<std::uint64_t>{0, Address(key)}), Entries(store_->xsdt, 8));
  EXPECT_EQ((std::vector<std::uint64_t>{0, Address(key)}), Entries(store_->rsdt1, 4));
  EXPECT_EQ((std::vector<std::uint64_t>{0, Address(key)}), Entries(store_->rsdt2, 4));
  // Identity from configuration values 577 ("BRDSIM"), 373, 578 and 576 of the board.
  for (const UINT8* root : {store_->rsdt1, store_->rsdt2, store_->xsdt}) {
    EXPECT_EQ(0, std::memcmp(root + acpi::kHeaderOemId, "BRDSIM", 6));
    EXPECT_EQ(0x4D49534452414F42u, Read64(root, acpi::kHeaderOemTableId));
    EXPECT_EQ(1u, Read32(root, acpi::kHeaderOemRevision));
    EXPECT_EQ(0x4D495342u, Read32(root, acpi::kHeaderCreatorId));
    EXPECT_EQ(0x01000013u, Read32(root, acpi::kHeaderCreatorRevision));
    EXPECT_EQ(1, root[acpi::kHeaderRevision]);
  }
  EXPECT_EQ(0, std::memcmp(store_->rsdp1 + acpi::kRsdpOemId, "BRDSIM", 6));
  EXPECT_EQ(store_->rsdp1 + 20, store_->rsdp2);
}

// The OEMID comes from a configuration value of its own size: a shorter value fills the
// first bytes and leaves the rest 0, and nothing past the value is read.
TEST(StoreIdentity, TheOemIdCopiesNoMoreThanTheValueHolds) {
  struct Case {
    const char* what;
    const char* bytes;  // the value's bytes in hexadecimal
    std::array<UINT8, 6> oemId;
  };
  const Case cases[] = {
      {"six bytes", "42524453494D", {'B', 'R', 'D', 'S', 'I', 'M'}},
      {"three bytes", "414243", {'A', 'B', 'C', 0, 0, 0}},
      {"eight bytes", "4142434445464748", {'A', 'B', 'C', 'D', 'E', 'F'}},
  };
  for (const Case& c : cases) {
    const std::string size = std::to_string(std::strlen(c.bytes) / 2);
    sim::testing::HostHarness h(
        sim::testing::BoardWith(std::string(R"({"pcd": [{"token": 373, "type": "uint64", "value": "0x1"},
                                {"token": 576, "type": "uint32", "value": "0x2"},
                                {"token": 578, "type": "uint32", "value": "0x3"},
                                {"token": 577, "type": "pointer", "size": )") +
                                size + R"(, "data": [{"offset": 0, "bytes": ")" + c.bytes + R"("}]}]})"));
    TableStore* store = NewStore();
    for (const UINT8* at : {store->rsdp1 + acpi::kRsdpOemId, store->rsdp2 + acpi::kRsdpOemId,
                            store->rsdt1 + acpi::kHeaderOemId, store->xsdt + acpi::kHeaderOemId})
      EXPECT_EQ(0, std::memcmp(at, c.oemId.data(), 6)) << c.what;
    StoreRelease(store);
  }
}

TEST_F(StoreTest, FadtFacsAndDsdtLinkInEveryInstallationOrder) {
  enum Kind { kFadt, kFacs, kDsdt };
  for (const UINT32 fadtLength : {276u, 116u}) {  // ACPI 6 FADT, and an ACPI 1.0 one without X_ fields
    std::array<Kind, 3> order = {kFadt, kFacs, kDsdt};
    do {
      Renew();
      const std::string label = "FADT length " + std::to_string(fadtLength) + ", order " + std::to_string(order[0]) +
                                std::to_string(order[1]) + std::to_string(order[2]);
      UINTN fadt = 0, facs = 0, dsdt = 0;
      for (Kind k : order) {
        if (k == kFadt) fadt = Install(t::Fadt(fadtLength));
        if (k == kFacs) facs = Install(t::Facs());
        if (k == kDsdt) dsdt = Install(t::Dsdt(t::SampleAml()));
        const sim::AcpiCheck c = Check();
        if (fadt == 0) continue;
        const UINT8* f = Copy(fadt);
        ASSERT_TRUE(c.fadt) << label;
        EXPECT_EQ(Address(fadt), c.fadt->address) << label;
        // Links to what is installed so far, 0 for what is not.
        EXPECT_EQ(static_cast<UINT32>(Address(facs)), Read32(f, acpi::kFadtFirmwareCtrl)) << label;
        EXPECT_EQ(static_cast<UINT32>(Address(dsdt)), Read32(f, acpi::kFadtDsdt)) << label;
        if (fadtLength >= acpi::kFadtXDsdtEnd) {
          EXPECT_EQ(0u, Read64(f, acpi::kFadtXFirmwareCtrl)) << label;  // the FACS lies below 4 GiB
          EXPECT_EQ(Address(dsdt), Read64(f, acpi::kFadtXDsdt)) << label;
        } else {
          // Nothing is written beyond a short FADT's Length.
          EXPECT_TRUE(std::all_of(f + fadtLength, f + 4096, [](UINT8 b) { return b == 0; })) << label;
        }
        EXPECT_EQ(0, t::Sum(f, fadtLength)) << label;
      }
      const sim::AcpiCheck c = Check();
      ASSERT_TRUE(c.facs && c.dsdt) << label;
      EXPECT_EQ(Address(facs), c.facs->address) << label;
      EXPECT_EQ(Address(dsdt), c.dsdt->address) << label;
      // The FADT, FACS and DSDT live outside the entry lists.
      EXPECT_TRUE(c.entries.empty()) << label;
      // The FADT's OEM identity names the root tables and RSDPs (the checker compares them).
      EXPECT_EQ(0, std::memcmp(store_->xsdt + acpi::kHeaderOemTableId, "TESTFADT", 8)) << label;
    } while (std::next_permutation(order.begin(), order.end()));
  }
}

TEST_F(StoreTest, TheCallersBufferIsCopiedAndLeftAlone) {
  Bytes table = t::Table("OEM1", 200, 5);
  const Bytes original = table;
  const UINTN key = Install(table);
  EXPECT_EQ(original, table);  // the store computed the checksum in its copy only
  UINT8* copy = Copy(key);
  ASSERT_NE(nullptr, copy);
  EXPECT_NE(table.data(), copy);
  EXPECT_EQ(0, t::Sum(copy, 200));
  EXPECT_EQ(0, std::memcmp(copy + 36, table.data() + 36, 200 - 36));
  table[100] ^= 0xFF;
  EXPECT_EQ(original[100], copy[100]);
  // The copy lies in its own ACPI reclaim pages below 4 GiB.
  EXPECT_EQ(1u, AcpiPages().count(Address(key)));
  EXPECT_LT(Address(key), 0x100000000u);
}

TEST_F(StoreTest, The220thOrdinaryTableEnlargesTheRootTables) {
  // Entry 0 belongs to the FADT: 219 ordinary tables fill the 220 entries.
  std::vector<UINTN> keys;
  for (int i = 0; i < 219; ++i) keys.push_back(Install(t::Table("SSDT", 40, i)));
  EXPECT_EQ(220u, store_->entries2);
  EXPECT_EQ(220u, store_->maxEntries);
  const std::uint64_t oldBlock = reinterpret_cast<std::uint64_t>(store_->rsdt1);
  const std::vector<std::uint64_t> before = Entries(store_->xsdt, 8);
  ASSERT_EQ(220u, before.size());
  EXPECT_EQ(1u, AcpiPages().count(oldBlock));

  keys.push_back(Install(t::Table("SSDT", 40, 219)));
  EXPECT_EQ(440u, store_->maxEntries);
  EXPECT_NE(oldBlock, reinterpret_cast<std::uint64_t>(store_->rsdt1));
  EXPECT_EQ(0u, AcpiPages().count(oldBlock));  // the old block was released
  std::vector<std::uint64_t> expected = before;
  expected.push_back(Address(keys.back()));
  EXPECT_EQ(expected, Entries(store_->xsdt, 8));
  std::vector<std::uint64_t> low(expected.size());
  std::transform(expected.begin(), expected.end(), low.begin(), [](std::uint64_t a) { return a & 0xFFFFFFFF; });
  EXPECT_EQ(low, Entries(store_->rsdt1, 4));
  EXPECT_EQ(low, Entries(store_->rsdt2, 4));
  // The RSDPs name the new root tables; every checksum holds (the checker walks from them).
  EXPECT_EQ(reinterpret_cast<std::uint64_t>(store_->xsdt), Read64(store_->rsdp2, acpi::kRsdpXsdtAddress));
  const sim::AcpiCheck c = Check();
  EXPECT_EQ(220u, c.entries.size());
  // And the tables keep being listed past the old capacity.
  for (int i = 220; i < 230; ++i) keys.push_back(Install(t::Table("SSDT", 40, i)));
  EXPECT_EQ(230u, Check().entries.size());
}

// Makes the k-th allocation from now fail, for k = 0, 1, ..., until the installation
// succeeds. A failure while adding must be EFI_OUT_OF_RESOURCES and leave no table, key,
// entry or allocation behind (the root tables may have been enlarged already); a failure
// while publishing is EFI_ABORTED with the table added, and the next publication repairs it.
void EveryAllocationFailure(StoreTest& test, sim::DxeCore& core, TableStore*& store, const Bytes& table) {
  for (std::uint64_t k = 0;; ++k) {
    ASSERT_LT(k, 20u) << "the installation never succeeded";
    const std::vector<std::uint64_t> entries = test.Entries(store->xsdt, 8);
    const std::set<std::uint64_t> pages = test.TablePages();
    const std::size_t pool = core.Outstanding("host").size();
    const std::size_t count = test.TableCount();
    const UINTN nextKey = store->nextKey;
    core.FailAllocationsAfter(k, 1);
    UINTN key = 12345;
    const EFI_STATUS s = test.TryInstall(table, &key);
    core.StopFailingAllocations();
    if (s == EFI_SUCCESS) {
      EXPECT_EQ(count + 1, test.TableCount());
      EXPECT_EQ(nextKey, key);
      break;
    }
    if (s == EFI_ABORTED) {
      EXPECT_EQ(count + 1, test.TableCount()) << "allocation " << k;
      ASSERT_EQ(EFI_SUCCESS, test.Uninstall(key)) << "allocation " << k;
      continue;
    }
    ASSERT_EQ(EFI_OUT_OF_RESOURCES, s) << "allocation " << k;
    EXPECT_EQ(entries, test.Entries(store->xsdt, 8)) << "allocation " << k;
    EXPECT_EQ(pages, test.TablePages()) << "allocation " << k;
    EXPECT_EQ(pool, core.Outstanding("host").size()) << "allocation " << k;
    EXPECT_EQ(count, test.TableCount()) << "allocation " << k;
    EXPECT_EQ(nextKey, store->nextKey) << "allocation " << k;  // a failed addition consumes no key
  }
  test.Check();
}

TEST_F(StoreTest, AnAllocationFailureStoresNothing) {
  // Ordinary table when the root tables are full (the enlargement can fail too), a FACS
  // (ACPI NVS pages) and a DSDT.
  for (int i = 0; i < 219; ++i) Install(t::Table("SSDT", 40, i));
  EveryAllocationFailure(*this, h_.core(), store_, t::Table("SSDT", 40, 999));
  EXPECT_EQ(440u, store_->maxEntries);
  EveryAllocationFailure(*this, h_.core(), store_, t::Facs());
  EveryAllocationFailure(*this, h_.core(), store_, t::Dsdt(t::SampleAml()));
}

TEST_F(StoreTest, UninstallRemovesExactlyOneEntryFromEveryRootTable) {
  const UINTN a = Install(t::Table("APIC", 60, 1));
  const UINTN b = Install(t::Table("MCFG", 60, 2));
  const UINTN c = Install(t::Table("HPET", 56, 3));
  const std::uint64_t bAddress = Address(b);
  ASSERT_EQ(EFI_SUCCESS, Uninstall(b));
  EXPECT_EQ((std::vector<std::uint64_t>{0, Address(a), Address(c)}), Entries(store_->xsdt, 8));
  EXPECT_EQ((std::vector<std::uint64_t>{0, Address(a), Address(c)}), Entries(store_->rsdt1, 4));
  EXPECT_EQ((std::vector<std::uint64_t>{0, Address(a), Address(c)}), Entries(store_->rsdt2, 4));
  EXPECT_EQ(36u + 3 * 8, Read32(store_->xsdt, acpi::kHeaderLength));
  EXPECT_EQ(36u + 3 * 4, Read32(store_->rsdt1, acpi::kHeaderLength));
  EXPECT_EQ(0u, AcpiPages().count(bAddress));  // its pages were released
  Check();
  EXPECT_EQ(EFI_NOT_FOUND, Uninstall(b));
  EXPECT_EQ(EFI_NOT_FOUND, Uninstall(999));
  // Reinstalling gives a new key (keys are never reused).
  EXPECT_EQ(c + 1, Install(t::Table("MCFG", 60, 2)));
}

TEST_F(StoreTest, ASecondFadtFacsOrDsdtIsRefusedAndConsumesItsKey) {
  const Bytes kinds[] = {t::Fadt(), t::Facs(), t::Dsdt(t::SampleAml())};
  for (const Bytes& table : kinds) {
    Renew();
    const UINTN first = Install(table);
    const UINT8* firstCopy = Copy(first);
    const std::set<std::uint64_t> pages = AcpiPages();
    const std::size_t pool = h_.core().Outstanding("host").size();
    UINTN key = 0;
    EXPECT_EQ(EFI_ACCESS_DENIED, TryInstall(table, &key));
    EXPECT_EQ(first + 1, key);  // the refused table's key was handed out
    EXPECT_EQ(pages, AcpiPages());
    EXPECT_EQ(pool, h_.core().Outstanding("host").size());
    EXPECT_EQ(1u, TableCount());
    EXPECT_EQ(first + 2, Install(t::Table("SSDT", 40)));
    EXPECT_TRUE(store_->fadt2 == firstCopy || store_->facs2 == Address(first) || store_->dsdt2 == Address(first));
    Check();
  }
}

TEST_F(StoreTest, MalformedInstallationsAreRefusedWithoutConsumingAKey) {
  const UINTN before = Install(t::Table("SSDT", 40));
  auto resized = [](Bytes table, std::size_t size) {
    table.resize(size);
    return table;
  };
  auto withLength = [](Bytes table, UINT32 length) {
    std::memcpy(table.data() + acpi::kHeaderLength, &length, 4);
    return table;
  };
  struct Case {
    const char* what;
    Bytes buffer;  // the caller's bytes, passed with their size
    bool nullBuffer = false, nullKey = false;
  };
  const Case cases[] = {
      {"null buffer", t::Table("SSDT", 40), true, false},
      {"null key", t::Table("SSDT", 40), false, true},
      {"empty buffer", {}},
      {"8 bytes: shorter than a header", resized(t::Table("SSDT", 40), 8)},
      {"35 bytes with Length 35", withLength(resized(t::Table("SSDT", 40), 35), 35)},
      {"Length 20 equal to the size", withLength(resized(t::Table("SSDT", 40), 20), 20)},
      {"Length larger than the size", resized(t::Table("SSDT", 60), 44)},
      {"Length smaller than the size", resized(t::Table("SSDT", 40), 48)},
      {"FADT too short for its links", t::Table("FACP", 40)},
      {"FACS under 64 bytes", t::Table("FACS", 60)},
      {"an RSDT (the store's own)", t::Table("RSDT", 40)},
      {"an XSDT (the store's own)", t::Table("XSDT", 44)},
  };
  for (const Case& c : cases) {
    // An exact-size heap copy: AddressSanitizer reports any read past the caller's bytes.
    std::unique_ptr<UINT8[]> exact(new UINT8[std::max<std::size_t>(c.buffer.size(), 1)]);
    std::copy(c.buffer.begin(), c.buffer.end(), exact.get());
    UINTN key = 777;
    const EFI_STATUS s = store_->acpiTable.InstallAcpiTable(&store_->acpiTable, c.nullBuffer ? nullptr : exact.get(),
                                                            c.buffer.size(), c.nullKey ? nullptr : &key);
    EXPECT_EQ(EFI_INVALID_PARAMETER, s) << c.what;
    EXPECT_EQ(777u, key) << c.what;
  }
  EXPECT_EQ(1u, TableCount());
  EXPECT_EQ(before + 1, Install(t::Table("SSDT", 40)));  // no key was consumed
  const Bytes table = t::Table("SSDT", 40);
  UINTN key = 0;
  EXPECT_EQ(EFI_INVALID_PARAMETER, store_->acpiTable.InstallAcpiTable(nullptr, table.data(), 40, &key));
}

TEST_F(StoreTest, UninstallingTheFacsOrDsdtUnlinksThemFromTheFadt) {
  const UINTN fadt = Install(t::Fadt());
  const UINTN facs = Install(t::Facs());
  const UINTN dsdt = Install(t::Dsdt(t::SampleAml()));
  const UINT8* f = Copy(fadt);
  ASSERT_EQ(EFI_SUCCESS, Uninstall(dsdt));
  EXPECT_EQ(0u, Read32(f, acpi::kFadtDsdt));
  EXPECT_EQ(0u, Read64(f, acpi::kFadtXDsdt));
  EXPECT_EQ(static_cast<UINT32>(Address(facs)), Read32(f, acpi::kFadtFirmwareCtrl));
  EXPECT_FALSE(Check().dsdt);
  ASSERT_EQ(EFI_SUCCESS, Uninstall(facs));
  EXPECT_EQ(0u, Read32(f, acpi::kFadtFirmwareCtrl));
  EXPECT_FALSE(Check().facs);
  // Replacements link again.
  const UINTN dsdt2 = Install(t::Dsdt(t::SampleAml()));
  EXPECT_EQ(static_cast<UINT32>(Address(dsdt2)), Read32(f, acpi::kFadtDsdt));
  EXPECT_EQ(Address(dsdt2), Check().dsdt->address);
  // Uninstalling the FADT empties entry 0.
  ASSERT_EQ(EFI_SUCCESS, Uninstall(fadt));
  EXPECT_EQ(0u, Entries(store_->xsdt, 8)[0]);
  EXPECT_EQ(0u, Entries(store_->rsdt1, 4)[0]);
  EXPECT_FALSE(Check().fadt);
}

// Stands in for InstallConfigurationTable; fails for the ACPI 1.0 or 2.0 entry.
EFI_GUID gFailFor{};
int gConfigCalls = 0;
EFI_STATUS EFIAPI FailingInstallConfigurationTable(const EFI_GUID* guid, VOID*) {
  ++gConfigCalls;
  return *guid == gFailFor ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

TEST_F(StoreTest, APublicationFailureIsReported) {
  const UINTN key = Install(t::Table("SSDT", 40));
  auto original = gBS->InstallConfigurationTable;
  for (const EFI_GUID& failing : {kAcpi10TableGuid, kAcpi20TableGuid}) {
    gFailFor = failing;
    gConfigCalls = 0;
    gBS->InstallConfigurationTable = FailingInstallConfigurationTable;
    UINTN added = 0;
    EXPECT_EQ(EFI_ABORTED, TryInstall(t::Table("SSDT", 40), &added));
    // A failed ACPI 1.0 entry stops before the 2.0 one.
    EXPECT_EQ(failing == kAcpi10TableGuid ? 1 : 2, gConfigCalls);
    EXPECT_EQ(EFI_NOT_FOUND, Uninstall(added));
    gBS->InstallConfigurationTable = original;
    EXPECT_EQ(TPL_APPLICATION, h_.core().CurrentTpl());  // the raised TPL was restored
  }
  EXPECT_EQ(EFI_SUCCESS, Uninstall(key));
  Check();
}

}  // namespace
}  // namespace store_test
