// Structural mutation of a parsed board, driven by bytes: every result is still a board
// the simulator sets up and boots, but what it hands the drivers lies. The bytes are read
// as a list of edits; each picks a kind of hand-off data (GUID HOB payloads and stated
// lengths, variables, platform protocol data, ACPI tables, health adapters' device paths
// and information blocks; and, for kind bytes from 0xE0 up, the configuration database's
// values and buffers, PCI functions' configuration space, MMIO regions and sideband
// ports), one item of that kind, and a change (a byte set, a size change, a length field
// overwritten).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sim/board/board.h"

namespace sim::fuzzing {

// Applies the edits `bytes` describes to `board`, whose ACPI tables must already be bytes
// (AcpiTablesHob::loaded). Returns one line per edit made, for a reproducer's log.
std::vector<std::string> MutateBoard(Board& board, std::span<const std::uint8_t> bytes);

// The board's ACPI table files read into AcpiTablesHob::loaded, so that they can be
// mutated; false with *error set when a file cannot be read.
bool LoadAcpiTables(Board& board, const std::string& acpiDir, std::string* error);

}  // namespace sim::fuzzing
