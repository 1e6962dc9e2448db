// The boards a whole-boot fuzz input starts from, and the board an input stands for: its
// first byte picks a seed board (the default board, the board-type-5 variant, then each
// real machine of the shared corpus with its tables handed over whole to the default
// board, by folder name), the rest edits its hand-off data (board_mutation.h). Without
// the corpus an input's first byte picks among the seeds there are.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/board/board.h"

namespace sim::fuzzing {

struct SeedBoard {
  std::string name;
  Board board;  // its ACPI tables as bytes, ready to be edited
};

// The seed boards of a source tree (for the variant and the corpus beside it) and a build
// (its compiled ACPI tables); empty with *error set when the default board's tables cannot
// be read.
std::vector<SeedBoard> SeedBoards(const std::filesystem::path& sourceDir, const std::filesystem::path& acpiDir,
                                  std::string* error);

// The source tree this build was made from.
std::filesystem::path SourceDir();

// The board a fuzz input stands for; nullopt for an empty input. *seed names the seed board
// and *edits lists the edits made.
std::optional<Board> BoardFromFuzzInput(const std::vector<SeedBoard>& seeds, std::span<const std::uint8_t> input,
                                        std::string* seed, std::vector<std::string>* edits);

}  // namespace sim::fuzzing
