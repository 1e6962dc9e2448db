// The board file's "protocols" list: data-only platform protocols, given as bytes or as
// the configuration blocks of a policy block table.
#pragma once

#include <vector>

#include "sim/board/board.h"
#include "sim/board/board_json.h"

namespace sim {

// Layout of a policy block table: a 36-byte header holding the table's total size
// (16 bits at byte 2) and its block count (16 bits at byte 30), then the blocks, each
// with its own size (16 bits at byte 2) and GUID (bytes 8-23) in a 24-byte header.
inline constexpr std::size_t kBlockTableHeaderSize = 36;
inline constexpr std::size_t kBlockTableTotalSizeAt = 2;
inline constexpr std::size_t kBlockTableCountAt = 30;
inline constexpr std::size_t kConfigBlockHeaderSize = 24;
inline constexpr std::size_t kConfigBlockSizeAt = 2;
inline constexpr std::size_t kConfigBlockGuidAt = 8;

// Throws board_json::BoardError naming the path of a bad field.
std::vector<BoardProtocol> ParseProtocols(const board_json::Json& value, const std::string& path);

}  // namespace sim
