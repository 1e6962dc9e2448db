// Whole boots of hostile boards. The first input byte picks a seed board (the default
// board, the board-type-5 variant, and each real machine of the shared corpus handed over
// whole); the rest is a list of structural edits of its hand-off data (board_mutation.h).
// Each board boots in process twice: the firmware images under the emulator, whose every
// basic block feeds libFuzzer's extra counters (the coverage), and the host images under
// the sanitizers. Each boot reads the published namespace through the SDT protocol at
// ready-to-boot (sdt_walk.h), so hostile definition blocks reach the AML access code. The
// oracle: a sanitizer report, a problem the simulator notices, or the two builds
// disagreeing on what each driver returned or on what the namespace walk saw.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/boot/boot_session.h"
#include "sim/emu/guest_cpu.h"
#include "sim/fuzz_input/seed_boards.h"

namespace {

namespace fs = std::filesystem;

// Edge coverage of the firmware images: the pair (previous block, this block) hashed into
// a counter that libFuzzer reads after each input.
__attribute__((section("__libfuzzer_extra_counters"))) std::uint8_t gEdges[1 << 16];
std::uint64_t gPreviousBlock = 0;

void OnBlock(std::uint64_t address) {
  const std::uint64_t edge = (address ^ (gPreviousBlock >> 1)) * 0x9E3779B97F4A7C15ull;
  ++gEdges[edge >> 48];
  gPreviousBlock = address;
}

struct Setup {
  std::vector<sim::fuzzing::SeedBoard> seeds;
  sim::BootOptions host, efi;
};

Setup* gSetup = nullptr;

fs::path BuildDir(const char* argv0) {
  if (const char* build = std::getenv("FW_BUILD_DIR")) return build;
  return fs::weakly_canonical(fs::path(argv0)).parent_path().parent_path();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  const fs::path build = BuildDir(*argc > 0 ? (*argv)[0] : "");
  gSetup = new Setup();
  Setup& s = *gSetup;
  s.host.images = sim::ImageMode::kHost;
  s.host.image_dir = (build / "lib").string();
  s.host.efi_dir = (build / "efi").string();
  s.host.acpi_dir = (build / "acpi").string();
  s.host.sdt_walk = true;
  s.efi = s.host;
  s.efi.images = sim::ImageMode::kEfi;

  std::string error;
  s.seeds = sim::fuzzing::SeedBoards(sim::fuzzing::SourceDir(), build / "acpi", &error);
  if (s.seeds.empty()) {
    std::fprintf(stderr, "whole_boot: %s\n", error.c_str());
    std::exit(2);
  }
  sim::GuestCpu::SetBlockObserver(OnBlock);
  return 0;
}

namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& seed, const std::vector<std::string>& edits) {
  std::fprintf(stderr, "whole_boot: %s\n  seed board: %s\n", what.c_str(), seed.c_str());
  for (const std::string& e : edits) std::fprintf(stderr, "  edit: %s\n", e.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const Setup& s = *gSetup;
  std::string seed;
  std::vector<std::string> edits;
  const std::optional<sim::Board> board = sim::fuzzing::BoardFromFuzzInput(s.seeds, {data, size}, &seed, &edits);
  if (!board) return 0;

  std::vector<sim::BootReport> reports;
  for (const sim::BootOptions* options : {&s.efi, &s.host}) {
    std::string error;
    gPreviousBlock = 0;
    auto session = sim::BootSession::Create(*board, *options, &error);
    if (session == nullptr) return 0;  // a board the simulator cannot set up is no boot
    reports.push_back(session->Run());
    const sim::BootReport& r = reports.back();
    if (!r.problems.empty())
      Fail(std::string(sim::ImageModeName(options->images)) + " boot: the simulator noticed: " + r.problems.front(),
           seed, edits);
  }
  // Both builds run the same code on the same board: each driver must end alike.
  const sim::BootReport& efi = reports[0];
  const sim::BootReport& host = reports[1];
  if (efi.drivers.size() != host.drivers.size()) Fail("the builds dispatched different drivers", seed, edits);
  for (std::size_t i = 0; i < efi.drivers.size(); ++i)
    if (efi.drivers[i].name != host.drivers[i].name || efi.drivers[i].status != host.drivers[i].status ||
        efi.drivers[i].dispatched != host.drivers[i].dispatched)
      Fail("the builds disagree on " + efi.drivers[i].name, seed, edits);
  if (efi.halted.has_value() != host.halted.has_value() || efi.reset.has_value() != host.reset.has_value())
    Fail("one build halted or reset and the other did not", seed, edits);
  if (efi.config_writes != host.config_writes || efi.image_loads != host.image_loads)
    Fail("the builds disagree on configuration writes or image loads", seed, edits);
  if (efi.sdt_walk.has_value() != host.sdt_walk.has_value() ||
      (efi.sdt_walk && sim::SdtWalkText(*efi.sdt_walk) != sim::SdtWalkText(*host.sdt_walk)))
    Fail("the builds disagree on the namespace read through the SDT protocol", seed, edits);
  return 0;
}
