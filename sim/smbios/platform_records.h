// The SMBIOS records a board's firmware publishes besides those of the platform drivers:
// system (type 1), baseboard (2), chassis (3), one slot per hot-plug root port (9), the
// memory array (16) with its devices (17) and mapped range (19), and the boot status (32).
#pragma once

#include <cstdint>
#include <vector>

#include "sim/board/board.h"

namespace sim {

// One structure: its formatted area with the handle at bytes 2-3, then its strings and the
// closing NUL (two NULs without strings). The handles of records that refer to others are
// `firstHandle` + their index in the result, so the records must be added with those handles.
struct SmbiosRecordBytes {
  std::vector<std::uint8_t> bytes;
};

// `slots` are the board's (SlotsOf).
std::vector<SmbiosRecordBytes> BuildPlatformSmbiosRecords(const SmbiosDescription& smbios,
                                                          const std::vector<SmbiosSlotDescription>& slots,
                                                          std::uint16_t firstHandle);

// The board's slots: those it names, else one per hot-plug root port of root bridge 0.
std::vector<SmbiosSlotDescription> SlotsOf(const Board& board);

}  // namespace sim
