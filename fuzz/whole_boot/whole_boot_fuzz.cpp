// Whole boots of hostile boards. The first input byte picks a seed board (the default
// board, the board-type-5 variant, and each real machine of the shared corpus handed over
// whole); the rest is a list of structural edits of its hand-off data (board_mutation.h).
// Each board boots in process twice: the firmware images under the emulator, whose every
// basic block feeds libFuzzer's extra counters (the coverage), and the host images under
// the sanitizers. The oracle: a sanitizer report, a problem the simulator notices, or the
// two builds disagreeing on what each driver returned.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/whole_boot/board_mutation.h"
#include "sim/acpi/acpidump_text.h"
#include "sim/acpi/table_placer.h"
#include "sim/board/board_parser.h"
#include "sim/board/default_board.h"
#include "sim/boot/boot_session.h"
#include "sim/emu/guest_cpu.h"
#include "sim/util/read_file.h"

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
  std::vector<sim::Board> seeds;
  std::vector<std::string> seedNames;
  sim::BootOptions host, efi;
};

Setup* gSetup = nullptr;

fs::path BuildDir(const char* argv0) {
  if (const char* build = std::getenv("FW_BUILD_DIR")) return build;
  return fs::weakly_canonical(fs::path(argv0)).parent_path().parent_path();
}

void AddSeed(Setup& s, sim::Board board, const std::string& name, const fs::path& acpiDir) {
  std::string error;
  if (!sim::fuzzing::LoadAcpiTables(board, acpiDir.string(), &error)) {
    std::fprintf(stderr, "whole_boot: seed %s: %s\n", name.c_str(), error.c_str());
    std::exit(2);
  }
  s.seeds.push_back(std::move(board));
  s.seedNames.push_back(name);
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
  s.efi = s.host;
  s.efi.images = sim::ImageMode::kEfi;

  const sim::Board base = sim::DefaultBoard();
  AddSeed(s, base, "default board", build / "acpi");
  std::string error;
  const fs::path source = fs::path(FW_SOURCE_DIR);
  std::vector<std::uint8_t> variant;
  if (sim::ReadWholeFile((source / "sim/board/variants/board-type-5.json").string(), &variant, &error)) {
    if (auto b = sim::ParseBoardFileText(std::string(variant.begin(), variant.end()), "board-type-5.json", &error))
      AddSeed(s, *b, "board type 5", build / "acpi");
  }
  // Real machines' tables handed over whole to the default board, when the corpus is there.
  std::error_code ec;
  std::vector<fs::path> machines;
  for (const auto& e : fs::directory_iterator(source / ".." / "shared" / "corpora" / "acpi-real", ec))
    if (fs::exists(e.path() / "acpidump.txt")) machines.push_back(e.path());
  std::sort(machines.begin(), machines.end());
  for (const fs::path& m : machines) {
    auto tables = sim::ReadAcpidumpFile(m / "acpidump.txt", &error);
    if (!tables) continue;
    std::vector<sim::AcpiTableBytes> bytes;
    for (sim::AcpidumpTable& t : *tables)
      bytes.push_back({m.filename().string() + ":" + t.signature, std::move(t.bytes)});
    sim::Board board = base;
    sim::HandOverTables(board, std::move(bytes));
    AddSeed(s, std::move(board), m.filename().string(), build / "acpi");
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
  const std::size_t pick = data[0] % s.seeds.size();
  sim::Board board = s.seeds[pick];
  const std::vector<std::string> edits = sim::fuzzing::MutateBoard(board, {data + 1, size - 1});

  std::vector<sim::BootReport> reports;
  for (const sim::BootOptions* options : {&s.efi, &s.host}) {
    std::string error;
    gPreviousBlock = 0;
    auto session = sim::BootSession::Create(board, *options, &error);
    if (session == nullptr) return 0;  // a board the simulator cannot set up is no boot
    reports.push_back(session->Run());
    const sim::BootReport& r = reports.back();
    if (!r.problems.empty())
      Fail(std::string(sim::ImageModeName(options->images)) + " boot: the simulator noticed: " + r.problems.front(),
           s.seedNames[pick], edits);
  }
  // Both builds run the same code on the same board: each driver must end alike.
  const sim::BootReport& efi = reports[0];
  const sim::BootReport& host = reports[1];
  if (efi.drivers.size() != host.drivers.size())
    Fail("the builds dispatched different drivers", s.seedNames[pick], edits);
  for (std::size_t i = 0; i < efi.drivers.size(); ++i)
    if (efi.drivers[i].name != host.drivers[i].name || efi.drivers[i].status != host.drivers[i].status ||
        efi.drivers[i].dispatched != host.drivers[i].dispatched)
      Fail("the builds disagree on " + efi.drivers[i].name, s.seedNames[pick], edits);
  if (efi.halted.has_value() != host.halted.has_value() || efi.reset.has_value() != host.reset.has_value())
    Fail("one build halted or reset and the other did not", s.seedNames[pick], edits);
  if (efi.config_writes != host.config_writes || efi.image_loads != host.image_loads)
    Fail("the builds disagree on configuration writes or image loads", s.seedNames[pick], edits);
  return 0;
}
