// The steps that turn a board description into a running DXE environment, shared by
// the boot session and the test harness: the HOB list, the GCD memory map, the
// variable store's limits and factory variables.
#pragma once

#include <string>

#include "sim/board/board.h"
#include "sim/core/dxe_core.h"
#include "sim/vars/variable_store.h"

namespace sim {

// Builds the board's HOB list in boot-services pages below 4 GiB and publishes it in
// the configuration table. Returns its address, or null when no pages could be had.
void* PlaceHobList(DxeCore& core, const Board& board);

// Adds the board's resource descriptors to the GCD memory map: system memory as
// cacheable memory, memory-mapped I/O and firmware devices as uncached I/O space that
// may be marked for runtime use.
void SeedGcdMemoryMap(DxeCore& core, const Board& board);

// Installs each of the board's data-only protocols on a new handle. The interface is the
// board's own bytes, so `board` must outlive the core.
void InstallBoardProtocols(DxeCore& core, Board& board);

VariableLimits VariableLimitsOf(const Board& board);

// Writes each board variable that the store does not hold yet. False with *error
// naming the variable when the store refuses one.
bool SeedBoardVariables(VariableStore& store, const Board& board, std::string* error);

}  // namespace sim
