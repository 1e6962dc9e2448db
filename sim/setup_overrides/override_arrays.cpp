/*
 * Reads, for five setup variables, the override arrays published through PCD token pairs, where
 * one token holds the array's address and the other its item count, then renders them as text. An
 * array's items are copied only after the whole array is found inside one outstanding DXE core
 * allocation; otherwise the array carries a problem text. Each item is a 24-byte record of three
 * 8-byte fields: width, offset and value.
 */
#include "sim/setup_overrides/override_arrays.h"

#include <cstring>

#include "sim/trace/text.h"

namespace sim {

namespace {

struct Pair {
  const char* variable;
  std::uint64_t addressToken, countToken;
};
// Each variable pairs its address token with its count token, and this order sets the output
// order.
constexpr Pair kPairs[] = {
    {"Setup", 613, 614}, {"SaSetup", 611, 612}, {"CpuSetup", 599, 600}, {"PchSetup", 606, 607}, {"MeSetup", 604, 605},
};
constexpr std::uint64_t kItemSize = 24;

// True when [address, address + length) lies inside one outstanding allocation.
bool InsideAllocation(const DxeCore& core, std::uint64_t address, std::uint64_t length) {
  for (const AllocationInfo& a : core.Outstanding())
    if (address >= a.address && address - a.address <= a.size && length <= a.size - (address - a.address)) return true;
  return false;
}

}  // namespace

std::vector<PublishedOverrideArray> ReadPublishedOverrideArrays(const PcdDatabase& pcd, const DxeCore& core) {
  std::vector<PublishedOverrideArray> out;
  for (const Pair& p : kPairs) {
    const std::uint64_t address = pcd.Value(p.addressToken).value_or(0);
    // An unset or zero address token drops the variable from the result entirely.
    if (address == 0) continue;
    PublishedOverrideArray a;
    a.variable = p.variable;
    a.address = address;
    a.count = pcd.Value(p.countToken).value_or(0);
    // The division guard keeps count * 24 from overflowing, and even a count of 0 needs its
    // address inside an allocation.
    if (a.count > UINT64_MAX / kItemSize || !InsideAllocation(core, address, a.count * kItemSize)) {
      a.problem = "the array lies outside the allocations";
    } else {
      // The published address is used directly as a host pointer, and memcpy copies the fields
      // without needing them aligned.
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(address);
      for (std::uint64_t i = 0; i < a.count; ++i) {
        OverrideArrayItem item;
        std::memcpy(&item.width, bytes + i * kItemSize, 8);
        std::memcpy(&item.offset, bytes + i * kItemSize + 8, 8);
        std::memcpy(&item.value, bytes + i * kItemSize + 16, 8);
        a.items.push_back(item);
      }
    }
    out.push_back(std::move(a));
  }
  return out;
}

std::vector<std::string> OverrideArraysText(const std::vector<PublishedOverrideArray>& arrays) {
  std::vector<std::string> lines;
  for (const PublishedOverrideArray& a : arrays) {
    std::string line =
        a.variable + ": " + std::to_string(a.count) + " item" + (a.count == 1 ? "" : "s") + " at " + HexText(a.address);
    if (!a.problem.empty()) {
      line += " (" + a.problem + ")";
    } else {
      line += ":";
      for (const OverrideArrayItem& i : a.items)
        line += " (" + std::to_string(i.width) + ", " + std::to_string(i.offset) + ", " + HexText(i.value) + ")";
    }
    lines.push_back(line);
  }
  return lines;
}

}  // namespace sim
