// The board file's "platform" object: the console script, the mailbox, the PHY, the
// SMBIOS version and the firmware's other drivers that the platform drivers look for.
#pragma once

#include <optional>
#include <string>

#include "sim/board/board.h"
#include "sim/board/board_json.h"

namespace sim {

// A key of a console script: one character ("y", "N", " ") or a name: "Enter", "Esc",
// "Backspace", "Tab", "Up", "Down", "Right", "Left", "F1" to "F12". Characters outside
// the Basic Multilingual Plane are refused.
std::optional<ScriptedKey> ParseScriptedKey(const std::string& text);

// Throws board_json::BoardError naming the path of a bad field.
void ParsePlatformDescription(const board_json::Json& value, const std::string& path, PlatformDescription* platform);

}  // namespace sim
