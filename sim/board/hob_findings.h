// What a board's HOBs hand over that the drivers take as it is, for the boot report's
// findings: a firmware version HOB whose element bytes end in a partial element (the
// drivers ignore the remainder).
#pragma once

#include <string>
#include <vector>

#include "sim/board/board.h"

namespace sim {

std::vector<std::string> HobFindings(const Board& board);

}  // namespace sim
