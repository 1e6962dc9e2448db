// Each benchmark prepares a settings block with all but the last request of a map, then
// times the last request (a fresh copy of the block per call). Counters:
//   scratch_peak  most scratch bytes one search window of that call used (of 16384)
//   registers     valid variable registers after the call
//   allocations   operator new calls made inside the timed loop (must be 0)
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "platform_services/mtrr_calculator.h"
#include "support/hw/sim_ops.h"

namespace {

std::atomic<long> gAllocations{0};

constexpr UINT64 kMiB = 1ULL << 20;
constexpr UINT64 kGiB = 1ULL << 30;
constexpr UINT32 kWidth = 39;

// A processor with 39 address bits and `vcnt` variable pairs: only what
// MtrrSetRangeInSettings asks in block mode is answered.
struct BenchCpu {
  UINT64 capability;
};

UINT64 MsrRead(void* context, UINT32 index) {
  if (index != 0xFE) std::abort();
  return static_cast<BenchCpu*>(context)->capability;
}
void Cpuid(void*, UINT32 leaf, UINT32, UINT32 out[4]) {
  out[0] = out[1] = out[2] = out[3] = 0;
  if (leaf == 1) out[3] = 1u << 12;
  if (leaf == 0x80000000) out[0] = 0x80000008;
  if (leaf == 0x80000008) out[0] = kWidth;
}

struct Request {
  UINT64 base, length;
  MtrrMemoryType type;
};

struct Map {
  const char* name;
  UINT32 defaultType;
  UINT32 vcnt;
  std::vector<Request> requests;
};

std::vector<Map> Maps() {
  constexpr UINT64 kTolud = 0x8F800000, kTouud = 0x46F800000, kFlash = 0xFF000000, kAperture = 0x4000000000;
  constexpr UINT64 k64G = 64 * kGiB;
  std::vector<Map> maps = {
      {"client/early_boot",
       MtrrUncacheable,
       10,
       {{0, kTolud, MtrrWriteBack},
        {4 * kGiB, kTouud - 4 * kGiB, MtrrWriteBack},
        {kFlash, 16 * kMiB, MtrrWriteProtected}}},
      {"client/mmio_hole_and_aperture",
       MtrrUncacheable,
       10,
       {{0, 4 * kGiB, MtrrWriteBack},
        {kTolud, 4 * kGiB - kTolud, MtrrUncacheable},
        {4 * kGiB, kTouud - 4 * kGiB, MtrrWriteBack},
        {kFlash, 16 * kMiB, MtrrWriteProtected},
        {kAperture, 256 * kMiB, MtrrWriteCombining}}},
      {"client/write_back_default",
       MtrrWriteBack,
       10,
       {{kTolud, 4 * kGiB - kTolud, MtrrUncacheable}, {kAperture, 512 * kMiB, MtrrWriteCombining}}},
      {"client/already_set", MtrrUncacheable, 10, {{0, 2 * kGiB, MtrrWriteBack}, {kGiB, kGiB, MtrrWriteBack}}},
  };
  // Ragged 4 KiB edges inside the first two 64 GiB quarters: one search window, each
  // edge about 24 pieces.
  Map ragged{"worst/ragged_wb_two_quarters", MtrrUncacheable, 32, {}};
  ragged.requests.push_back({kMiB + 0x1000, k64G - 0x1000 - kMiB - 0x1000, MtrrWriteBack});
  ragged.requests.push_back({k64G + 0x1000, k64G - 0x2000, MtrrWriteBack});
  maps.push_back(ragged);
  // Write-through in the second quarter makes three-type spans with their correction
  // searches; seven uncacheable holes bring the window to 109 vertices (15369 bytes of
  // the 16384; an eighth hole needs 16385 and is refused).
  Map mixed{"worst/ragged_wb_wt_seven_holes", MtrrUncacheable, 32, {}};
  mixed.requests.push_back({kMiB + 0x1000, k64G - 0x1000 - kMiB - 0x1000, MtrrWriteBack});
  mixed.requests.push_back({k64G + 0x1000, k64G - 0x2000, MtrrWriteThrough});
  for (UINT64 k = 1; k <= 7; ++k) mixed.requests.push_back({k64G + k * 2 * kGiB, kGiB, MtrrUncacheable});
  maps.push_back(mixed);
  return maps;
}

MtrrSettings EmptyBlock(UINT32 defaultType) {
  MtrrSettings s{};
  s.defaultType = defaultType;
  return s;
}

void BM_SetRange(benchmark::State& state, const Map& map) {
  BenchCpu cpu{kMtrrCapFixedSupported | map.vcnt};
  SimHwOps ops{};
  ops.context = &cpu;
  ops.MsrRead = &MsrRead;
  ops.Cpuid = &Cpuid;
  SimHwBind(&ops);

  MtrrSettings prepared = EmptyBlock(map.defaultType);
  for (size_t i = 0; i + 1 < map.requests.size(); ++i) {
    const Request& r = map.requests[i];
    if (MtrrSetRangeInSettings(&prepared, r.base, r.length, r.type) != EFI_SUCCESS) {
      state.SkipWithError("preparing the map failed");
      return;
    }
  }
  const Request& last = map.requests.back();
  MtrrSettings probe = prepared;
  MtrrCalcReport report{};
  const EFI_STATUS status = MtrrSetRangeInBlock(MtrrQueryCpu(), &probe, last.base, last.length, last.type, &report);
  if (status != EFI_SUCCESS) {
    state.SkipWithError("the timed request fails");
    return;
  }
  int registers = 0;
  for (UINT32 i = 0; i < map.vcnt; ++i) registers += (probe.variables[i].mask >> 11) & 1;

  const long allocationsBefore = gAllocations.load();
  for (auto _ : state) {
    MtrrSettings block = prepared;
    benchmark::DoNotOptimize(MtrrSetRangeInSettings(&block, last.base, last.length, last.type));
    benchmark::DoNotOptimize(block);
  }
  state.counters["allocations"] = static_cast<double>(gAllocations.load() - allocationsBefore);
  state.counters["scratch_peak"] = static_cast<double>(report.scratch.peak);
  state.counters["registers"] = registers;
  SimHwBind(nullptr);
}

const bool kRegistered = [] {
  static const std::vector<Map> maps = Maps();
  for (const Map& map : maps) benchmark::RegisterBenchmark(map.name, BM_SetRange, map);
  return true;
}();

}  // namespace

void* operator new(std::size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
