// The AcpiTableManager image booted by the simulator: the hand-over import, both
// protocols on one handle, the memory it holds and releases, and its failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <set>
#include <tuple>

#include "sim/acpi/acpi_checker.h"
#include "sim/acpi/test_tables.h"
#include "sim/board/default_board.h"
#include "sim/boot/boot_session.h"
#include "sim/core/image_call.h"
#include "sim/testing/host_harness.h"
#include "support/uefi/acpi_table_protocol.h"
#include "support/uefi/guids.h"

namespace {

namespace t = sim::acpi_test;

// Every scenario runs with both builds of the drivers; the protocol members the image
// installed are called through sim::CallImage, the one path into image code.
sim::ImageMode gMode = sim::ImageMode::kHost;

// Every session uses the build chosen by the current test parameter. When FW_BUILD_DIR is set,
// images come from its lib, efi and acpi subdirectories; otherwise BootOptions keeps its defaults.
sim::BootOptions Options() {
  sim::BootOptions options;
  options.images = gMode;
  const char* build = std::getenv("FW_BUILD_DIR");
  if (build != nullptr) {
    options.image_dir = std::string(build) + "/lib";
    options.efi_dir = std::string(build) + "/efi";
    options.acpi_dir = std::string(build) + "/acpi";
  }
  return options;
}

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros need a void function. Each caller
// then asserts on the returned pointer itself.
std::unique_ptr<sim::BootSession> Session(const sim::Board& board) {
  sim::BootOptions options = Options();
  std::string error;
  auto s = sim::BootSession::Create(board, options, &error);
  EXPECT_NE(nullptr, s) << error;
  return s;
}

// Returns the dispatch record of the ACPI store. A reference cannot be null, so a missing record
// aborts the test binary.
const sim::DriverRun& StoreRun(const sim::BootSession& s) {
  for (const sim::DriverRun& d : s.Report().drivers)
    if (d.name == "AcpiTableManager") return d;
  std::abort();
}

// Casts the untyped interface pointer that the core returns for guid.
template <typename Protocol>
Protocol* Locate(sim::BootSession& s, const EFI_GUID& guid) {
  return static_cast<Protocol*>(s.core().LocateProtocol(guid));
}

// Asks for index 0, 1, 2 and so on until GetAcpiTable fails, keeping each table's first four
// bytes, its signature. With eight tables the ninth call, at index 8, ends the walk, and the list
// keeps the store's index order.
std::vector<std::string> Enumerated(EFI_ACPI_SDT_PROTOCOL* sdt) {
  std::vector<std::string> sigs;
  EFI_ACPI_SDT_HEADER* table = nullptr;
  EFI_ACPI_TABLE_VERSION version = 0;
  UINTN key = 0;
  for (UINTN i = 0; !EfiError(sim::CallImage(sdt->GetAcpiTable, i, &table, &version, &key)); ++i)
    sigs.emplace_back(reinterpret_cast<const char*>(table), 4);
  return sigs;
}

// Allocations of the image: (address, kind, memory type).
std::set<std::tuple<std::uint64_t, int, std::uint32_t>> ImageAllocations(sim::BootSession& s) {
  std::set<std::tuple<std::uint64_t, int, std::uint32_t>> out;
  for (const sim::AllocationInfo& a : s.core().Outstanding("AcpiTableManager"))
    out.insert({a.address, static_cast<int>(a.kind), a.memoryType});
  return out;
}

// SetUp copies the parameter into gMode before the test body, because Options reads the global and
// not the parameter.
class AcpiTableManagerImage : public ::testing::TestWithParam<sim::ImageMode> {
 protected:
  void SetUp() override { gMode = GetParam(); }
};

// Test names end with the mode name, so each build shows up separately in results.
INSTANTIATE_TEST_SUITE_P(Images, AcpiTableManagerImage, ::testing::Values(sim::ImageMode::kHost, sim::ImageMode::kEfi),
                         [](const auto& info) { return std::string(sim::ImageModeName(info.param)); });

// Built on first use and shared by every test that calls this.
const sim::Board& StoreOnlyBoard() {
  // Without the board's other images, whose devices would add handles the driver's
  // start-up walks (one allocation each): the allocation-failure test counts from dispatch.
  static const sim::Board board =
      sim::testing::BoardWith(R"({"drivers": ["AcpiTableManager"], "image_sources": null})");
  return board;
}

// Only the AcpiTableManager image runs here, so the only protocols on the board are its own.
TEST_P(AcpiTableManagerImage, AdoptsTheDefaultBoardsTablesAndServesBothProtocolsFromOneHandle) {
  auto s = Session(StoreOnlyBoard());
  ASSERT_NE(nullptr, s);
  s->Dispatch();
  EXPECT_EQ(EFI_SUCCESS, StoreRun(*s).status);

  auto* sdt = Locate<EFI_ACPI_SDT_PROTOCOL>(*s, kAcpiSdtProtocolGuid);
  ASSERT_NE(nullptr, sdt);
  EXPECT_EQ((std::vector<std::string>{"FACP", "FACS", "DSDT", "APIC", "MCFG", "HPET", "SSDT", "NHLT"}),
            Enumerated(sdt));
  const sim::AcpiCheck c = sim::CheckAcpiTables(s->core());
  EXPECT_TRUE(c.ok()) << c.Summary();
  EXPECT_EQ(5u, c.entries.size());

  // The table protocol comes first in the list, so first is set before the SDT protocol's handle
  // is compared against it.
  for (const EFI_GUID* guid : {&kAcpiTableProtocolGuid, &kAcpiSdtProtocolGuid}) {
    UINTN count = 0;
    EFI_HANDLE* handles = nullptr;
    ASSERT_EQ(EFI_SUCCESS, s->core().BootServices()->LocateHandleBuffer(ByProtocol, guid, nullptr, &count, &handles));
    EXPECT_EQ(1u, count);
    static EFI_HANDLE first = nullptr;
    if (guid == &kAcpiTableProtocolGuid) first = handles[0];
    EXPECT_EQ(first, handles[0]);
    s->core().BootServices()->FreePool(handles);
  }
}

// After dispatch the board's eight tables are at indexes 0 to 7, so the new table is expected at
// index 8. A 5000-byte table needs EfiSizeToPages(5000) = 2 pages.
TEST_P(AcpiTableManagerImage, UninstallingATableReleasesWhatInstallingItTook) {
  auto s = Session(StoreOnlyBoard());
  ASSERT_NE(nullptr, s);
  s->Dispatch();
  auto* table = Locate<EFI_ACPI_TABLE_PROTOCOL>(*s, kAcpiTableProtocolGuid);
  ASSERT_NE(nullptr, table);

  const auto before = ImageAllocations(*s);
  const std::vector<std::uint8_t> bytes = t::Table("OEMT", 5000, 1);
  UINTN key = 0;
  ASSERT_EQ(EFI_SUCCESS, sim::CallImage(table->InstallAcpiTable, table, bytes.data(), bytes.size(), &key));
  const auto during = ImageAllocations(*s);
  std::vector<std::tuple<std::uint64_t, int, std::uint32_t>> added;
  std::set_difference(during.begin(), during.end(), before.begin(), before.end(), std::back_inserter(added));
  // The copy's two pages of ACPI reclaim memory, and the table's record from pool.
  auto* sdt = Locate<EFI_ACPI_SDT_PROTOCOL>(*s, kAcpiSdtProtocolGuid);
  EFI_ACPI_SDT_HEADER* copy = nullptr;
  EFI_ACPI_TABLE_VERSION version = 0;
  UINTN found = 0;
  ASSERT_EQ(EFI_SUCCESS, sim::CallImage(sdt->GetAcpiTable, 8, &copy, &version, &found));
  EXPECT_EQ(key, found);
  EXPECT_EQ(1u, during.count({reinterpret_cast<std::uint64_t>(copy), 0, EfiACPIReclaimMemory}));
  // Two new entries: one for the page copy and one for the pool record.
  EXPECT_EQ(2u, added.size());

  ASSERT_EQ(EFI_SUCCESS, sim::CallImage(table->UninstallAcpiTable, table, key));
  // Uninstalling must bring the image's allocations back to exactly the set taken before the
  // install.
  EXPECT_EQ(before, ImageAllocations(*s));
  EXPECT_EQ(0u, s->core().BadFrees());
}

// The store still starts, but it adopts no tables and publishes no ACPI 2.0 configuration table.
TEST_P(AcpiTableManagerImage, AMalformedHandOverStillStartsTheStore) {
  // The hand-over HOB carries revision 2, which the store does not know.
  auto s = Session(sim::testing::BoardWith(R"({"drivers": ["AcpiTableManager"], "hobs": {"list": [
      {"type": "guid", "guid": "9F9A9506-5597-4515-BAB6-8BCDE784BA87", "size": 12,
       "data": [{"offset": 0, "bytes": "02000C00"}]}]}})"));
  ASSERT_NE(nullptr, s);
  s->Dispatch();
  EXPECT_EQ(EFI_SUCCESS, StoreRun(*s).status);
  auto* sdt = Locate<EFI_ACPI_SDT_PROTOCOL>(*s, kAcpiSdtProtocolGuid);
  ASSERT_NE(nullptr, sdt);
  EXPECT_TRUE(Enumerated(sdt).empty());
  EXPECT_EQ(nullptr, s->core().ConfigurationTable(kAcpi20TableGuid));
}

TEST_P(AcpiTableManagerImage, EveryAllocationFailureAtStartIsContained) {
  // Fails the k-th allocation of the dispatch, for every k that reaches the image. The
  // instance, the RSDP page and the root-table block fail the image without leaving
  // anything installed or allocated; a failure inside the import leaves an empty but
  // working store.
  int loadErrors = 0, emptyStores = 0;
  // Each k runs in a fresh session. Failing is switched off before the checks, so the test's own
  // calls do not hit an injected failure.
  for (std::uint64_t k = 0; k < 40; ++k) {
    auto s = Session(StoreOnlyBoard());
    ASSERT_NE(nullptr, s);
    s->core().FailAllocationsAfter(k, 1);
    s->Dispatch();
    s->core().StopFailingAllocations();
    const EFI_STATUS status = StoreRun(*s).status;
    auto* sdt = Locate<EFI_ACPI_SDT_PROTOCOL>(*s, kAcpiSdtProtocolGuid);
    if (status == EFI_LOAD_ERROR) {
      ++loadErrors;
      EXPECT_EQ(nullptr, Locate<EFI_ACPI_TABLE_PROTOCOL>(*s, kAcpiTableProtocolGuid)) << "allocation " << k;
      EXPECT_EQ(nullptr, sdt) << "allocation " << k;
      EXPECT_TRUE(ImageAllocations(*s).empty()) << "allocation " << k;
      continue;
    }
    if (status != EFI_SUCCESS) continue;  // the protocol installation itself failed
    ASSERT_NE(nullptr, sdt) << "allocation " << k;
    const std::size_t tables = Enumerated(sdt).size();
    // The import is all or nothing: either every one of the eight tables is present or none is.
    EXPECT_TRUE(tables == 0 || tables == 8) << "allocation " << k << ": " << tables << " tables";
    if (tables == 0) {
      ++emptyStores;
    } else {
      // A failed publication leaves the adopted tables unpublished until the next change.
      if (s->core().ConfigurationTable(kAcpi20TableGuid) == nullptr) {
        auto* table = Locate<EFI_ACPI_TABLE_PROTOCOL>(*s, kAcpiTableProtocolGuid);
        const std::vector<std::uint8_t> ssdt = t::Table("SSDT", 40);
        UINTN key = 0;
        ASSERT_EQ(EFI_SUCCESS, sim::CallImage(table->InstallAcpiTable, table, ssdt.data(), ssdt.size(), &key))
            << "allocation " << k;
      }
      const sim::AcpiCheck c = sim::CheckAcpiTables(s->core());
      EXPECT_TRUE(c.ok()) << "allocation " << k << "\n" << c.Summary();
    }
    EXPECT_EQ(0u, s->core().BadFrees()) << "allocation " << k;
  }
  // Three starting allocations end in EFI_LOAD_ERROR, and at least one k must leave an empty
  // store.
  EXPECT_EQ(3, loadErrors);
  EXPECT_GT(emptyStores, 0);
}

// Each seed is a separate boot of the full default board. The check is that the store ran, so its
// order is not -1, and that the patcher ran after it.
TEST_P(AcpiTableManagerImage, ItsProtocolsComeBeforeTheDriverThatPatchesTheDsdtAtStartUp) {
  for (std::uint64_t seed = 0; seed < 8; ++seed) {
    sim::BootOptions options = Options();
    options.seed = seed;
    std::string error;
    auto s = sim::BootSession::Create(sim::DefaultBoard(), options, &error);
    ASSERT_NE(nullptr, s) << error;
    s->Dispatch();
    int store = -1, patcher = -1;
    for (const sim::DriverRun& d : s->Report().drivers) {
      if (d.name == "AcpiTableManager") store = d.order;
      if (d.name == "AmlNamePatcher") patcher = d.order;
    }
    ASSERT_GE(store, 0) << "seed " << seed;
    EXPECT_GT(patcher, store) << "seed " << seed;
  }
}

// Boots the whole default board with Run rather than only Dispatch, then checks the tables the
// firmware published.
TEST_P(AcpiTableManagerImage, TheDefaultBoardsBootLeavesConsistentTables) {
  auto s = Session(sim::DefaultBoard());
  ASSERT_NE(nullptr, s);
  s->Run();
  EXPECT_EQ(EFI_SUCCESS, StoreRun(*s).status);
  const sim::AcpiCheck c = sim::CheckAcpiTables(s->core());
  EXPECT_TRUE(c.ok()) << c.Summary();
  EXPECT_TRUE(c.fadt && c.facs && c.dsdt);
}

}  // namespace
