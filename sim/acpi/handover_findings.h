// What an operating system's loader would note about the tables an earlier boot phase
// hands over, before the table store adopts them: things real boards ship that are not
// as the ACPI specification asks but that the store takes as they are (FADT links that
// disagree, a partial trailing root entry, a FACS off its alignment or above 4 GiB,
// tables in memory the operating system reclaims). Reads only inside allocations.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/core/dxe_core.h"

namespace sim {

std::vector<std::string> AcpiHandOverFindings(const DxeCore& core, std::uint64_t rsdp);

}  // namespace sim
