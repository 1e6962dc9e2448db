// A table store running on a simulated board, with the patcher's code linked into the
// same test: the store's protocols are installed in the simulated DXE core, where the
// patch locates them.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "acpi_table_manager/table_store.h"
#include "aml_name_patcher/acpi_protocols.h"
#include "aml_name_patcher/patcher_test_support.h"
#include "sim/testing/host_harness.h"
#include "support/frame/driver_frame.h"
#include "support/lib/pool.h"
#include "support/uefi/guids.h"

namespace patcher_test {

inline const fs::path kFixtures = PATCHER_FIXTURE_DIR;
inline const fs::path kBoardTables = PATCHER_ACPI_DIR;
inline const fs::path kCorpus = PATCHER_CORPUS_DIR;

class StoreFixture : public ::testing::Test {
 protected:
  StoreFixture() : h_(sim::testing::BoardWith("{}")) { AcpiProtocolsForget(); }
  ~StoreFixture() override { StopStore(); }

  // A fresh store with the protocols installed on one handle (either may be left out).
  // A store started before is stopped first.
  void StartStore(bool tableProtocol = true, bool sdtProtocol = true) {
    StopStore();
    store_ = static_cast<TableStore*>(PoolAllocZeroed(sizeof(TableStore)));
    store_->signature = kTableStoreSignature;
    ASSERT_EQ(EFI_SUCCESS, StoreInit(store_));
    gTableStore = store_;
    EFI_HANDLE handle = nullptr;
    if (tableProtocol) handle = h_.core().InstallProtocol(handle, kAcpiTableProtocolGuid, &store_->acpiTable);
    if (sdtProtocol) h_.core().InstallProtocol(handle, kAcpiSdtProtocolGuid, &store_->sdt);
  }

  // Withdraws the store's protocols, releases it and forgets the patch's cached pointers.
  void StopStore() {
    AcpiProtocolsForget();
    if (store_ == nullptr) return;
    for (const EFI_GUID* guid : {&kAcpiTableProtocolGuid, &kAcpiSdtProtocolGuid}) {
      UINTN count = 0;
      EFI_HANDLE* handles = nullptr;
      if (gBS->LocateHandleBuffer(ByProtocol, guid, nullptr, &count, &handles) != EFI_SUCCESS) continue;
      EXPECT_EQ(EFI_SUCCESS, h_.core().UninstallProtocol(handles[0], *guid, h_.core().LocateProtocol(*guid)));
      gBS->FreePool(handles);
    }
    StoreRelease(store_);
    store_ = nullptr;
  }

  UINTN Install(const Bytes& table) {
    UINTN key = 0;
    EXPECT_EQ(EFI_SUCCESS, store_->acpiTable.InstallAcpiTable(&store_->acpiTable, table.data(), table.size(), &key));
    return key;
  }

  struct Installed {
    Bytes bytes;
    UINTN key = 0;
    std::uint64_t address = 0;
  };
  // The installed DSDT as the SDT protocol enumerates it.
  std::optional<Installed> Dsdt() {
    EFI_ACPI_SDT_HEADER* table = nullptr;
    EFI_ACPI_TABLE_VERSION version = 0;
    UINTN key = 0;
    for (UINTN i = 0; !EfiError(store_->sdt.GetAcpiTable(i, &table, &version, &key)); ++i) {
      if (std::memcmp(table, "DSDT", 4) != 0) continue;
      const auto* p = reinterpret_cast<const std::uint8_t*>(table);
      return Installed{Bytes(p, p + table->Length), key, reinterpret_cast<std::uint64_t>(table)};
    }
    return std::nullopt;
  }

  // The FADT and the DSDT of the default board.
  Installed InstallBoardTables(const fs::path& dsdt = kBoardTables / "dsdt.aml") {
    Install(ReadFile(kBoardTables / "facp.aml"));
    Install(ReadFile(dsdt));
    return *Dsdt();
  }

  std::size_t HostPool() {
    std::size_t n = 0;
    for (const sim::AllocationInfo& a : h_.core().Outstanding("host"))
      if (a.kind == sim::AllocationInfo::Kind::kPool) ++n;
    return n;
  }

  sim::testing::HostHarness h_;
  TableStore* store_ = nullptr;
};

}  // namespace patcher_test
