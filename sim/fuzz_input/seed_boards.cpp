/*
 * Builds the seed boards a fuzz input can start from, and turns an input into an edited copy of
 * one of them. SeedBoards fixes their order: the default board, then the board-type-5 variant when
 * its file reads and parses, then each corpus machine sorted by path. That fixed order lets an
 * input's first byte pick the same seed on every run over the same tree. Every seed has its ACPI
 * files loaded as bytes before MutateBoard edits them.
 */
#include "sim/fuzz_input/seed_boards.h"

#include <algorithm>

#include "sim/acpi/acpidump_text.h"
#include "sim/acpi/table_placer.h"
#include "sim/board/board_parser.h"
#include "sim/board/default_board.h"
#include "sim/fuzz_input/board_mutation.h"
#include "sim/util/read_file.h"

namespace sim::fuzzing {

namespace fs = std::filesystem;

fs::path SourceDir() { return FW_SOURCE_DIR; }

std::vector<SeedBoard> SeedBoards(const fs::path& sourceDir, const fs::path& acpiDir, std::string* error) {
  std::vector<SeedBoard> seeds;
  const Board base = DefaultBoard();
  seeds.push_back({"default board", base});
  std::vector<std::uint8_t> text;
  std::string why;
  if (ReadWholeFile((sourceDir / "sim/board/variants/board-type-5.json").string(), &text, &why))
    if (auto b = ParseBoardFileText(std::string(text.begin(), text.end()), "board-type-5.json", &why))
      seeds.push_back({"board type 5", *b});
  // Passing the error code means a missing corpus folder yields no machines instead of throwing.
  std::error_code ec;
  std::vector<fs::path> machines;
  for (const auto& e : fs::directory_iterator(sourceDir / ".." / "shared" / "corpora" / "acpi-real", ec))
    if (fs::exists(e.path() / "acpidump.txt")) machines.push_back(e.path());
  std::sort(machines.begin(), machines.end());
  for (const fs::path& m : machines) {
    auto tables = ReadAcpidumpFile(m / "acpidump.txt", &why);
    if (!tables) continue;
    std::vector<AcpiTableBytes> bytes;
    for (AcpidumpTable& t : *tables) bytes.push_back({m.filename().string() + ":" + t.signature, std::move(t.bytes)});
    Board board = base;
    HandOverTables(board, std::move(bytes));
    seeds.push_back({m.filename().string(), std::move(board)});
  }
  // If any one seed's table files cannot be read, the whole list comes back empty.
  for (SeedBoard& s : seeds)
    if (!LoadAcpiTables(s.board, acpiDir.string(), error)) return {};
  return seeds;
}

std::optional<Board> BoardFromFuzzInput(const std::vector<SeedBoard>& seeds, std::span<const std::uint8_t> input,
                                        std::string* seed, std::vector<std::string>* edits) {
  if (input.empty() || seeds.empty()) return std::nullopt;
  // With three seeds, a first byte of 7 picks seed 1; the board is copied, so the seed itself
  // stays unedited.
  const SeedBoard& s = seeds[input[0] % seeds.size()];
  Board board = s.board;
  *seed = s.name;
  *edits = MutateBoard(board, input.subspan(1));
  return board;
}

}  // namespace sim::fuzzing
