// Reading a board file. Parsing is strict: an unknown field, a wrong type or width, a
// value that does not fit, an offset outside its object or a duplicate gives one error
// line naming the file and the field path, for example
//   board.json: pci_devices[2].config[0].width: must be 1, 2, 4 or 8
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sim/board/board.h"

namespace sim {

// Parses board JSON. On failure returns nullopt and, when `error` is not null, stores
// the single error line there. `sourceName` names the file in that line.
std::optional<Board> ParseBoard(std::string_view json, const std::string& sourceName, std::string* error);

// Parses the text of a board file: a full board, or a variant that extends the default
// board (`"extends": "default"`) and gives only what differs.
std::optional<Board> ParseBoardFileText(std::string_view text, const std::string& sourceName, std::string* error);

// Reads and parses a board file; a file that cannot be read is an error naming it.
std::optional<Board> LoadBoardFile(const std::string& path, std::string* error);

}  // namespace sim
