// The table store installing ordinary 1 KiB tables, on two platforms: "Lean", boot
// services as cheap as a firmware core makes them (the store's own cost), and "Sim", the
// simulator's DXE core with its per-call accounting (for reference).
//
//   BM_InstallTables/N  N installations into an empty store; counter per_install_us
//   BM_InstallAt/N      one installation into a store that holds N - 1 tables (the
//                       table is uninstalled again outside the timed region)
//   BM_ChecksumRoots/N  one checksum pass over both RSDPs and the three root tables of a
//                       store holding N tables
//   BM_TableCopy        one copy of a 1 KiB table into table memory
//   BM_InstallRatio/N   all three measured in the same loop; counter "ratio" is
//                       installation / (copy + checksum pass), to be kept below 2
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "acpi_table_manager/table_store.h"
#include "bench/acpi_store/lean_boot_services.h"
#include "sim/acpi/test_tables.h"
#include "sim/testing/host_harness.h"
#include "support/frame/driver_frame.h"
#include "support/lib/mem.h"
#include "support/lib/pool.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kTableSize = 1024;

struct Lean {
  LeanBootServices services;
};

struct Sim {
  sim::testing::HostHarness harness{sim::testing::BoardWith("{}")};
};

TableStore* NewStore() {
  auto* store = static_cast<TableStore*>(PoolAllocZeroed(sizeof(TableStore)));
  store->signature = kTableStoreSignature;
  if (EfiError(StoreInit(store))) std::abort();
  gTableStore = store;
  return store;
}

UINTN Install(TableStore* store, const std::vector<std::uint8_t>& table) {
  UINTN key = 0;
  if (EfiError(store->acpiTable.InstallAcpiTable(&store->acpiTable, table.data(), table.size(), &key))) std::abort();
  return key;
}

void Uninstall(TableStore* store, UINTN key) {
  if (EfiError(store->acpiTable.UninstallAcpiTable(&store->acpiTable, key))) std::abort();
}

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

UINT8* TablePage() {
  EFI_PHYSICAL_ADDRESS page = 0xFFFFFFFF;
  if (EfiError(gBS->AllocatePages(AllocateMaxAddress, EfiACPIReclaimMemory, 1, &page))) std::abort();
  return reinterpret_cast<UINT8*>(page);
}

template <typename Platform>
void BM_InstallTables(benchmark::State& state) {
  Platform platform;
  const auto n = static_cast<int>(state.range(0));
  const std::vector<std::uint8_t> table = sim::acpi_test::Table("SSDT", kTableSize);
  double total = 0;
  for (auto _ : state) {
    TableStore* store = NewStore();
    const auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) Install(store, table);
    const auto t1 = Clock::now();
    StoreRelease(store);
    total += Seconds(t0, t1);
    state.SetIterationTime(Seconds(t0, t1));
  }
  state.counters["per_install_us"] = total / static_cast<double>(state.iterations()) / n * 1e6;
}

template <typename Platform>
void BM_InstallAt(benchmark::State& state) {
  Platform platform;
  TableStore* store = NewStore();
  const std::vector<std::uint8_t> table = sim::acpi_test::Table("SSDT", kTableSize);
  for (int i = 1; i < state.range(0); ++i) Install(store, table);
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const UINTN key = Install(store, table);
    const auto t1 = Clock::now();
    Uninstall(store, key);
    state.SetIterationTime(Seconds(t0, t1));
  }
  StoreRelease(store);
}

template <typename Platform>
void BM_ChecksumRoots(benchmark::State& state) {
  Platform platform;
  TableStore* store = NewStore();
  const std::vector<std::uint8_t> table = sim::acpi_test::Table("SSDT", kTableSize);
  for (int i = 0; i < state.range(0); ++i) Install(store, table);
  for (auto _ : state) {
    StoreChecksumRoots(store);
    benchmark::DoNotOptimize(store->xsdt[9]);
  }
  StoreRelease(store);
}

template <typename Platform>
void BM_TableCopy(benchmark::State& state) {
  Platform platform;
  const std::vector<std::uint8_t> table = sim::acpi_test::Table("SSDT", kTableSize);
  UINT8* page = TablePage();
  for (auto _ : state) {
    MemMove(page, table.data(), table.size());
    benchmark::ClobberMemory();
  }
  gBS->FreePages(reinterpret_cast<UINTN>(page), 1);
}

template <typename Platform>
void BM_InstallRatio(benchmark::State& state) {
  Platform platform;
  TableStore* store = NewStore();
  const std::vector<std::uint8_t> table = sim::acpi_test::Table("SSDT", kTableSize);
  for (int i = 1; i < state.range(0); ++i) Install(store, table);
  UINT8* page = TablePage();
  double install = 0, copy = 0, pass = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    const UINTN key = Install(store, table);
    auto t1 = Clock::now();
    install += Seconds(t0, t1);

    // The pass runs over the root tables as the installation left them.
    t0 = Clock::now();
    StoreChecksumRoots(store);
    benchmark::DoNotOptimize(store->xsdt[9]);
    t1 = Clock::now();
    pass += Seconds(t0, t1);
    Uninstall(store, key);

    t0 = Clock::now();
    MemMove(page, table.data(), table.size());
    benchmark::ClobberMemory();
    t1 = Clock::now();
    copy += Seconds(t0, t1);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["install_ns"] = install / n * 1e9;
  state.counters["copy_ns"] = copy / n * 1e9;
  state.counters["checksum_pass_ns"] = pass / n * 1e9;
  state.counters["ratio"] = install / (copy + pass);
  gBS->FreePages(reinterpret_cast<UINTN>(page), 1);
  StoreRelease(store);
}

}  // namespace

#define SIZES Arg(10)->Arg(100)->Arg(1000)->Arg(2000)
BENCHMARK_TEMPLATE(BM_InstallTables, Lean)->SIZES->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_InstallAt, Lean)->SIZES->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_ChecksumRoots, Lean)->SIZES->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_TableCopy, Lean);
BENCHMARK_TEMPLATE(BM_InstallRatio, Lean)->SIZES->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_InstallTables, Sim)->SIZES->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_InstallAt, Sim)->SIZES->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_InstallRatio, Sim)->Arg(2000)->Unit(benchmark::kMicrosecond);
