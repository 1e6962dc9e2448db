// The board file's "platform.smbios" object: the system, baseboard, chassis, slot and
// memory descriptions of the SMBIOS records the firmware's platform component publishes.
#pragma once

#include <string>

#include "sim/board/board.h"
#include "sim/board/board_json.h"

namespace sim {

// Throws board_json::BoardError naming the path of a bad field.
void ParseSmbiosDescription(const board_json::Json& value, const std::string& path, SmbiosDescription* smbios);

// The memory devices a board that names none has: two 8 GiB DDR4 DIMMs at 3200 MT/s.
std::vector<SmbiosMemoryDescription> DefaultSmbiosMemory();

}  // namespace sim
