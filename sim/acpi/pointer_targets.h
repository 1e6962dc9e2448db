// Pointers of handed-over tables that lead out of the table list, to memory an earlier
// phase fills: the FPDT's basic boot and S3 performance table pointers (the drivers
// follow the one in the FPDT's first record). The earlier phase places what they point at
// in reserved memory below 4 GiB, which the memory map lists, and rewrites each pointer
// to it: the board's bytes when it carries them, else a minimal well-formed table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/core/dxe_core.h"

namespace sim {

struct PointedAtPlacement {
  // Where the basic boot performance table of the first FPDT went: nullopt before an
  // FPDT was seen, 0 when its pointer was not followed.
  std::optional<std::uint64_t> basic_boot_table;
  // Each pointer rewritten or not followed, with where and why.
  std::vector<std::string> findings;
};

// Rewrites the pointers of `table`, a copy about to be placed (its checksum is left to
// the caller); tables without such pointers are left alone. False with *error when the
// core has no memory left.
bool PlacePointedAt(DxeCore& core, std::vector<std::uint8_t>& table, const std::vector<AcpiPointedAt>& given,
                    PointedAtPlacement* placement, std::string* error);

// The minimal table the earlier phase builds when the board carries none: a basic boot
// performance table with its header and basic boot performance record, every time 0; an
// S3 performance table of its header alone (no suspend or resume recorded).
std::vector<std::uint8_t> MinimalPointedAt(AcpiPointer pointer);

}  // namespace sim
