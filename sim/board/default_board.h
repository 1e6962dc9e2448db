// The default board, compiled into the binary from default_board.json.
#pragma once

#include <string>

#include "sim/board/board.h"

namespace sim {

// The JSON text of the default board.
const std::string& DefaultBoardJson();

// The parsed default board. Its text is checked by the tests, so a parse failure here
// is a build defect: it prints the error line and aborts.
Board DefaultBoard();

}  // namespace sim
