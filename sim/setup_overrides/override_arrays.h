// The setup-default override arrays as their reader outside the firmware finds them: for
// each setup variable a pair of configuration values, the address of an array of
// (width, offset, value) items of three 64-bit fields and the number of items.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/board/pcd.h"
#include "sim/core/dxe_core.h"

namespace sim {

struct OverrideArrayItem {
  std::uint64_t width, offset, value;
  bool operator==(const OverrideArrayItem&) const = default;
};

struct PublishedOverrideArray {
  std::string variable;  // "Setup", "SaSetup", "CpuSetup", "PchSetup", "MeSetup"
  std::uint64_t address = 0;
  std::uint64_t count = 0;
  std::vector<OverrideArrayItem> items;  // empty unless the array lies inside one allocation
  std::string problem;                   // why the items could not be read, or empty
};

// The arrays whose address value is not 0, in the order of the variables above. An array
// is read only when it lies wholly inside one outstanding allocation of `core`.
std::vector<PublishedOverrideArray> ReadPublishedOverrideArrays(const PcdDatabase& pcd, const DxeCore& core);

// One line per array: "Setup: 46 items at 0x...: (1, 1960, 0x0) (4, 2465, 0x1) ...".
std::vector<std::string> OverrideArraysText(const std::vector<PublishedOverrideArray>& arrays);

}  // namespace sim
