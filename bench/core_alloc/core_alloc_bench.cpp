// The simulator core's allocation bookkeeping per boot-service call, called from code the
// core attributes to a registered driver module as in a boot (this program registers
// itself): owner lookup, block records, redzones, quarantine. Goal <= 0.3 us a call.
// Page allocations also fill every page with the core's pattern (UEFI does not clear
// memory), which costs by size, not bookkeeping.
//
//   BM_PoolPair/N      AllocatePool(N bytes) + FreePool; counter per_call (seconds)
//   BM_PagesPair       AllocatePages(1) + FreePages; counter per_call
//   BM_PoolLive/N      N live blocks, then all freed; counter per_call
#include <benchmark/benchmark.h>

#include <vector>

#include "sim/core/dxe_core.h"

namespace {

void Anchor() {}

struct Core {
  sim::VirtualClock clock;
  sim::DxeCore core{clock};
  EFI_BOOT_SERVICES* bs = core.BootServices();
  Core() { core.RegisterImage("BenchDriver", reinterpret_cast<const void*>(&Anchor)); }
};

void PerCall(benchmark::State& state, double calls_per_iteration) {
  state.counters["per_call"] = benchmark::Counter(state.iterations() * calls_per_iteration,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_PoolPair(benchmark::State& state) {
  Core c;
  const UINTN size = static_cast<UINTN>(state.range(0));
  for (auto _ : state) {
    void* p = nullptr;
    c.bs->AllocatePool(EfiBootServicesData, size, &p);
    benchmark::DoNotOptimize(p);
    c.bs->FreePool(p);
  }
  PerCall(state, 2);
}
BENCHMARK(BM_PoolPair)->Arg(24)->Arg(256)->Arg(4096);

void BM_PagesPair(benchmark::State& state) {
  Core c;
  for (auto _ : state) {
    EFI_PHYSICAL_ADDRESS a = 0;
    c.bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &a);
    benchmark::DoNotOptimize(a);
    c.bs->FreePages(a, 1);
  }
  PerCall(state, 2);
}
BENCHMARK(BM_PagesPair);

void BM_PoolLive(benchmark::State& state) {
  Core c;
  std::vector<void*> blocks(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    for (void*& p : blocks) c.bs->AllocatePool(EfiBootServicesData, 64, &p);
    for (void* p : blocks) c.bs->FreePool(p);
  }
  PerCall(state, 2.0 * blocks.size());
}
BENCHMARK(BM_PoolLive)->Arg(64)->Arg(1024);

}  // namespace
