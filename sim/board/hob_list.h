// The HOB list a board hands to the DXE phase, laid out as the PI specification
// (volume 3, chapter 5) defines: the hand-off information table first, then the
// board's HOBs in board order, then the end-of-list HOB. Every HOB takes a multiple of 8
// bytes, and its length field says so, unless the board states a GUID HOB's length itself.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/board/board.h"

namespace sim {

// Builds the list for placement at `placementAddress` (8-byte aligned). In the
// hand-off HOB, EfiMemoryBottom is the placement address, EfiEndOfHobList the address
// of the end-of-list HOB, and EfiFreeMemoryBottom, EfiFreeMemoryTop and EfiMemoryTop
// the address just past it: the list describes no free memory of its own.
std::vector<std::uint8_t> BuildHobList(const Board& board, std::uint64_t placementAddress);

}  // namespace sim
