// The cost of running the firmware images under the CPU emulator: `boardsim boot` of the
// default board as a whole process in both modes (the goal is an efi/host wall-time ratio
// of at most 1.5), the emulator's start-up, one call from an image into the simulator, and
// one hooked privileged instruction.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "sim/board/default_board.h"
#include "sim/core/dxe_core.h"
#include "sim/core/image_call.h"
#include "sim/emu/guest_cpu.h"
#include "sim/emu/privileged_scan.h"
#include "sim/machine/machine.h"

namespace fs = std::filesystem;

namespace {

fs::path BinDir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

double BootSeconds(const std::string& mode, const fs::path& out) {
  const std::string cmd =
      (BinDir() / "boardsim").string() + " boot --images " + mode + " --out " + out.string() + " >/dev/null 2>&1";
  const auto t0 = std::chrono::steady_clock::now();
  const int raw = std::system(cmd.c_str());
  const auto t1 = std::chrono::steady_clock::now();
  if (!WIFEXITED(raw) || WEXITSTATUS(raw) != 0) return -1;
  return std::chrono::duration<double>(t1 - t0).count();
}

// Both modes per iteration, so that machine load affects them alike.
void BM_BootWallTimeEfiOverHost(benchmark::State& state) {
  const fs::path out = fs::temp_directory_path() / ("images_bench_" + std::to_string(getpid()));
  double host = 0, efi = 0;
  for (auto _ : state) {
    const double h = BootSeconds("host", out / "host"), e = BootSeconds("efi", out / "efi");
    if (h < 0 || e < 0) {
      state.SkipWithError("boardsim boot failed");
      break;
    }
    host += h;
    efi += e;
  }
  fs::remove_all(out);
  state.counters["host_ms"] = benchmark::Counter(host * 1e3, benchmark::Counter::kAvgIterations);
  state.counters["efi_ms"] = benchmark::Counter(efi * 1e3, benchmark::Counter::kAvgIterations);
  state.counters["efi_over_host"] = host > 0 ? efi / host : 0;
}
BENCHMARK(BM_BootWallTimeEfiOverHost)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// A machine and a core of the default board, with the emulator around them.
struct Platform {
  sim::VirtualClock clock;
  sim::Board board = sim::DefaultBoard();
  sim::Machine machine{board, clock};
  sim::DxeCore core{clock, [] {
                      sim::DxeCoreOptions o;
                      o.echoFaults = false;
                      return o;
                    }()};
};

void BM_EmulatorStartup(benchmark::State& state) {
  Platform p;
  for (auto _ : state) {
    std::string error;
    auto cpu = sim::GuestCpu::Create(p.core, p.machine, {}, &error);
    benchmark::DoNotOptimize(cpu.get());
  }
}
BENCHMARK(BM_EmulatorStartup)->Unit(benchmark::kMicrosecond);

// A host function exposed to images through an installed protocol.
struct CounterProtocol {
  std::uint64_t(EFIAPI* Bump)(CounterProtocol* self);
  std::uint64_t count;
};
std::uint64_t EFIAPI Bump(CounterProtocol* self) { return ++self->count; }
constexpr EFI_GUID kCounterGuid = "5B2C1D0E-3F4A-4B6C-8D7E-9F0A1B2C3D4E"_guid;

constexpr std::uint32_t kLoop = 10000;

// Guest code at `code`: RBX = kLoop; loop { <body> ; dec rbx ; jnz loop } ; ret.
std::uint8_t* PlaceLoop(sim::DxeCore& core, const std::vector<std::uint8_t>& body, std::uint64_t* base) {
  *base = core.AllocatePages(EfiBootServicesCode, 1);
  auto* code = reinterpret_cast<std::uint8_t*>(*base);
  std::size_t at = 0;
  const std::uint8_t prologue[] = {0x53, 0x48, 0x83, 0xEC, 0x20, 0xBB};  // push rbx; sub rsp,32; mov ebx, imm32
  std::memcpy(code + at, prologue, sizeof prologue);
  at += sizeof prologue;
  std::memcpy(code + at, &kLoop, 4);
  at += 4;
  const std::size_t loop = at;
  std::memcpy(code + at, body.data(), body.size());
  at += body.size();
  const std::uint8_t tail[] = {0x48, 0xFF, 0xCB, 0x0F, 0x85};  // dec rbx; jnz rel32
  std::memcpy(code + at, tail, sizeof tail);
  at += sizeof tail;
  const std::int32_t rel = static_cast<std::int32_t>(loop) - static_cast<std::int32_t>(at + 4);
  std::memcpy(code + at, &rel, 4);
  at += 4;
  const std::uint8_t epilogue[] = {0x48, 0x83, 0xC4, 0x20, 0x5B, 0xC3};  // add rsp,32; pop rbx; ret
  std::memcpy(code + at, epilogue, sizeof epilogue);
  return code;
}

void BM_CallFromImageIntoSimulator(benchmark::State& state) {
  Platform p;
  std::string error;
  auto cpu = sim::GuestCpu::Create(p.core, p.machine, {}, &error);
  auto* counter = static_cast<CounterProtocol*>(p.core.AllocatePool(EfiBootServicesData, sizeof(CounterProtocol)));
  *counter = CounterProtocol{Bump, 0};
  p.core.InstallProtocol(nullptr, kCounterGuid, counter);
  // mov rcx, counter; call [rcx]
  std::vector<std::uint8_t> body = {0x48, 0xB9};
  const auto address = reinterpret_cast<std::uint64_t>(counter);
  body.insert(body.end(), reinterpret_cast<const std::uint8_t*>(&address),
              reinterpret_cast<const std::uint8_t*>(&address) + 8);
  body.insert(body.end(), {0xFF, 0x11});
  std::uint64_t base = 0;
  auto* code = PlaceLoop(p.core, body, &base);
  cpu->AddImage("bench", base, 4096, {});
  using Fn = std::uint64_t(EFIAPI*)();
  for (auto _ : state) sim::CallImage(reinterpret_cast<Fn>(code));
  state.SetItemsProcessed(state.iterations() * kLoop);
  if (counter->count != static_cast<std::uint64_t>(state.iterations()) * kLoop)
    state.SkipWithError("the host function was not called each time");
}
BENCHMARK(BM_CallFromImageIntoSimulator)->Unit(benchmark::kMillisecond);

void BM_HookedPrivilegedInstruction(benchmark::State& state) {
  Platform p;
  std::string error;
  auto cpu = sim::GuestCpu::Create(p.core, p.machine, {}, &error);
  // mov ecx, 0xFE (MTRR capabilities); rdmsr
  const std::vector<std::uint8_t> body = {0xB9, 0xFE, 0x00, 0x00, 0x00, 0x0F, 0x32};
  std::uint64_t base = 0;
  auto* code = PlaceLoop(p.core, body, &base);
  const auto found = sim::FindPrivilegedInstructions(std::span<const std::uint8_t>(code, 64), base);
  cpu->AddImage("bench", base, 4096, found);
  using Fn = std::uint64_t(EFIAPI*)();
  const std::uint64_t before = cpu->Stats().privileged;
  for (auto _ : state) sim::CallImage(reinterpret_cast<Fn>(code));
  state.SetItemsProcessed(state.iterations() * kLoop);
  if (found.size() != 1 || cpu->Stats().privileged - before != static_cast<std::uint64_t>(state.iterations()) * kLoop)
    state.SkipWithError("the RDMSR was not hooked");
}
BENCHMARK(BM_HookedPrivilegedInstruction)->Unit(benchmark::kMillisecond);

}  // namespace
