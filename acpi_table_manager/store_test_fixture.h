// A table store running on a simulated board, for the store's unit tests: the store's
// sources are linked into the test and reach the simulated boot services through the
// support library's globals.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "acpi_table_manager/table_bytes.h"
#include "acpi_table_manager/table_store.h"
#include "sim/acpi/acpi_checker.h"
#include "sim/acpi/test_tables.h"
#include "sim/testing/host_harness.h"
#include "support/lib/pool.h"
#include "support/uefi/acpi.h"

namespace store_test {

namespace t = sim::acpi_test;
using Bytes = std::vector<std::uint8_t>;

// A fresh instance as the image's entry creates it, without the import or the protocols.
inline TableStore* NewStore() {
  auto* store = static_cast<TableStore*>(PoolAllocZeroed(sizeof(TableStore)));
  store->signature = kTableStoreSignature;
  EXPECT_EQ(EFI_SUCCESS, StoreInit(store));
  gTableStore = store;
  return store;
}

class StoreTest : public ::testing::Test {
 public:
  explicit StoreTest(sim::testing::HarnessOptions options = {}) : h_(sim::testing::BoardWith("{}"), options) {}
  void SetUp() override { store_ = NewStore(); }
  void TearDown() override { StoreRelease(store_); }

  // A store created anew (for tests that loop over scenarios).
  void Renew() {
    StoreRelease(store_);
    store_ = NewStore();
  }

  EFI_STATUS TryInstall(const Bytes& table, UINTN* key) {
    return store_->acpiTable.InstallAcpiTable(&store_->acpiTable, table.data(), table.size(), key);
  }
  UINTN Install(const Bytes& table) {
    UINTN key = 0;
    EXPECT_EQ(EFI_SUCCESS, TryInstall(table, &key));
    return key;
  }
  EFI_STATUS Uninstall(UINTN key) { return store_->acpiTable.UninstallAcpiTable(&store_->acpiTable, key); }

  // The stored copy of the table with `key`, or null.
  UINT8* Copy(UINTN key) {
    const StoredTable* record = StoreFindByKey(store_, key);
    return record == nullptr ? nullptr : reinterpret_cast<UINT8*>(record->table);
  }
  std::uint64_t Address(UINTN key) { return reinterpret_cast<std::uint64_t>(Copy(key)); }

  UINT32 Read32(const void* base, UINTN offset) { return table_bytes::Read32(base, offset); }
  UINT64 Read64(const void* base, UINTN offset) { return table_bytes::Read64(base, offset); }

  // Entries of a root table: 4-byte entries for an RSDT, 8-byte for the XSDT.
  std::vector<std::uint64_t> Entries(const UINT8* root, std::size_t entrySize) {
    std::vector<std::uint64_t> out;
    const UINT32 length = Read32(root, acpi::kHeaderLength);
    for (UINTN at = acpi::kHeaderSize; at < length; at += entrySize)
      out.push_back(entrySize == 8 ? Read64(root, at) : Read32(root, at));
    return out;
  }

  // The walk of the published tables; fails the test with every problem found.
  sim::AcpiCheck Check() {
    sim::AcpiCheck c = sim::CheckAcpiTables(h_.core());
    EXPECT_TRUE(c.ok()) << c.Summary();
    return c;
  }

  // Addresses of the outstanding page allocations of the ACPI memory types.
  std::set<std::uint64_t> AcpiPages() {
    std::set<std::uint64_t> pages;
    for (const sim::AllocationInfo& a : h_.core().Outstanding())
      if (a.kind == sim::AllocationInfo::Kind::kPages &&
          (a.memoryType == EfiACPIReclaimMemory || a.memoryType == EfiACPIMemoryNVS))
        pages.insert(a.address);
    return pages;
  }

  // AcpiPages() without the store's RSDP page and root-table block.
  std::set<std::uint64_t> TablePages() {
    std::set<std::uint64_t> pages = AcpiPages();
    pages.erase(reinterpret_cast<std::uint64_t>(store_->rsdp1));
    pages.erase(reinterpret_cast<std::uint64_t>(store_->rsdt1));
    return pages;
  }

  // The number of tables GetAcpiTable enumerates.
  std::size_t TableCount() {
    std::size_t n = 0;
    EFI_ACPI_SDT_HEADER* table = nullptr;
    EFI_ACPI_TABLE_VERSION version = 0;
    UINTN key = 0;
    while (!EfiError(store_->sdt.GetAcpiTable(n, &table, &version, &key))) ++n;
    return n;
  }

  sim::testing::HostHarness h_;
  TableStore* store_ = nullptr;
};

}  // namespace store_test
