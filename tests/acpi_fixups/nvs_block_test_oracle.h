// The platform NVS block a board should end up with after end of DXE, written from the
// block's layout and the board's own description (HOB bytes, policy blocks, register
// values read from a fresh machine of the board), independently of the driver's code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/board/board.h"

namespace nvs_oracle {

struct Field {
  std::size_t offset;
  std::size_t width;
  std::uint64_t value;
  std::string name;
};

struct Facts {
  std::optional<std::pair<std::uint64_t, std::uint32_t>> nhlt;  // address and length, when published
  std::uint8_t processorClass = 4;                              // by the board's signature and host bridge
};

// Every written field of the block, in layout order. Offsets not listed must be 0.
std::vector<Field> ExpectedFields(const sim::Board& board, const Facts& facts);

}  // namespace nvs_oracle
