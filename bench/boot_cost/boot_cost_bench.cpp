// The boot-cost figures of the report, over many boots of the default board (host images,
// variables in memory): the host CPU of the drivers' work without hardware waits (the
// goal is at most 2 ms), split into the boot, runtime and platform services they call and
// the rest (their own code and hardware accesses), and the hardware waits apart,
// as the virtual time they stand for and the host time they took. One boot's figures vary with the load on the machine;
// the average over the iterations is steadier.
#include <benchmark/benchmark.h>

#include <string>

#include "sim/board/default_board.h"
#include "sim/boot/boot_session.h"

namespace {

void BM_DefaultBoardDriverWork(benchmark::State& state) {
  const sim::Board board = sim::DefaultBoard();
  double work = 0, services = 0, waitHost = 0, waitVirtual = 0;
  for (auto _ : state) {
    std::string error;
    auto session = sim::BootSession::Create(board, sim::BootOptions{}, &error);
    if (!session) {
      state.SkipWithError(error.c_str());
      break;
    }
    const sim::BootReport report = session->Run();
    work += report.driver_host_cpu_ms;
    services += report.driver_service_host_ms;
    waitHost += report.driver_wait_host_ms;
    waitVirtual += report.driver_wait_virtual_ns / 1e6;
  }
  state.counters["driver_work_ms"] = benchmark::Counter(work, benchmark::Counter::kAvgIterations);
  state.counters["own_work_ms"] = benchmark::Counter(work - services, benchmark::Counter::kAvgIterations);
  state.counters["services_ms"] = benchmark::Counter(services, benchmark::Counter::kAvgIterations);
  state.counters["wait_host_ms"] = benchmark::Counter(waitHost, benchmark::Counter::kAvgIterations);
  state.counters["wait_virtual_ms"] = benchmark::Counter(waitVirtual, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_DefaultBoardDriverWork)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

BENCHMARK_MAIN();
