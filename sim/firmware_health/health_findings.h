// Health data the health table cannot carry. The table has one record per adapter and
// health type; a record's length is a 16-bit field and its device text is the text of the
// first node of the adapter's device path. Data too long for a record, a path whose first
// node has no text and an adapter without a path leave the device out of the table
// without a word from the firmware; the boot notes each as a finding naming the device.
#pragma once

#include <string>
#include <vector>

#include "sim/board/platform_health_description.h"

namespace sim {

// One line per adapter and health type whose block (at least the 28-byte header) cannot
// become a record, in board order.
std::vector<std::string> UnwritableHealthRecords(const PlatformHealthDescription& health);

}  // namespace sim
