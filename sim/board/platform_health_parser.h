// The board file's "platform_health" object.
#pragma once

#include <string>

#include "sim/board/board_json.h"
#include "sim/board/platform_health_description.h"

namespace sim {

// Throws board_json::BoardError naming the path of a bad field.
void ParsePlatformHealth(const board_json::Json& value, const std::string& path, PlatformHealthDescription* health);

}  // namespace sim
