// The bytes of default_board.json, generated into the build tree by CMake.
#pragma once

#include <cstddef>

namespace sim {

extern const unsigned char kDefaultBoardJsonBytes[];
extern const std::size_t kDefaultBoardJsonSize;

}  // namespace sim
