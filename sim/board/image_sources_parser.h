// The board file's "image_sources" object (docs/board-format.md).
#pragma once

#include <string>

#include "sim/board/board_json.h"
#include "sim/board/image_sources_description.h"

namespace sim {

// Throws board_json::BoardError naming the path of a bad field: an unknown kind, a field
// that does not belong to the device's kind, a device name given twice, an image on a
// device the board does not have.
void ParseImageSources(const board_json::Json& value, const std::string& path, ImageSourcesDescription* sources);

}  // namespace sim
