/*
 * Turns the board JSON bytes linked into the binary into a string, built once on first use, and
 * parses that string into a Board, printing the parser's error and aborting when parsing fails.
 */
#include "sim/board/default_board.h"

#include <cstdio>
#include <cstdlib>

#include "sim/board/board_parser.h"
#include "sim/board/default_board_data.h"

namespace sim {

const std::string& DefaultBoardJson() {
  static const std::string text(reinterpret_cast<const char*>(kDefaultBoardJsonBytes), kDefaultBoardJsonSize);
  return text;
}

Board DefaultBoard() {
  std::string error;
  std::optional<Board> board = ParseBoard(DefaultBoardJson(), "default_board.json", &error);
  if (!board) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::abort();
  }
  return std::move(*board);
}

}  // namespace sim
