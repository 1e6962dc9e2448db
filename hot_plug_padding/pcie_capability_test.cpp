// The PCI Express capability search over hand-built configuration headers.
#include "hot_plug_padding/pcie_capability.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

using Space = std::array<std::uint8_t, 256>;

UINT8 ReadSpace(const void* context, UINT16 offset) {
  return offset < 256 ? (*static_cast<const Space*>(context))[offset] : 0xFF;
}

// A header with the capability-list status bit, the pointer at 0x34 (0x14 for CardBus)
// and capabilities chained (id, offset) in the order given.
Space Header(std::vector<std::pair<UINT8, UINT8>> chain, UINT8 headerType = 1, bool statusBit = true) {
  Space s{};
  s[0x06] = statusBit ? 0x10 : 0;
  s[0x0E] = headerType;
  s[(headerType & 0x7F) == 2 ? 0x14 : 0x34] = chain.empty() ? 0 : chain[0].second;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    s[chain[i].second] = chain[i].first;
    s[chain[i].second + 1] = i + 1 < chain.size() ? chain[i + 1].second : 0;
  }
  return s;
}

}  // namespace

TEST(PcieCapability, SearchCases) {
  struct Case {
    std::string name;
    Space space;
    UINT8 expected;
  };
  std::vector<Case> cases = {
      {"first capability", Header({{0x10, 0x40}}), 0x40},
      {"after power management and MSI", Header({{0x01, 0x80}, {0x05, 0x90}, {0x10, 0xA0}}), 0xA0},
      {"multi-function header type", Header({{0x01, 0x50}, {0x10, 0x60}}, 0x81), 0x60},
      {"CardBus pointer at 0x14", Header({{0x10, 0x48}}, 0x02), 0x48},
      {"no status bit", Header({{0x10, 0x40}}, 1, false), 0},
      {"empty list", Header({}), 0},
      {"not in the list", Header({{0x01, 0x40}, {0x05, 0x50}}), 0},
      {"an ID of 0xFF stops the walk", Header({{0xFF, 0x40}, {0x10, 0x50}}), 0},
  };
  // The first pointer's low two bits are dropped.
  Space unaligned = Header({{0x10, 0x40}});
  unaligned[0x34] = 0x43;
  cases.push_back({"low pointer bits masked", unaligned, 0x40});
  // A PCI Express ID inside the header is not taken.
  Space inHeader = Header({{0x01, 0x40}});
  inHeader[0x41] = 0x20;
  inHeader[0x20] = 0x10;
  cases.push_back({"ID 0x10 at or below 0x3F", inHeader, 0});
  // A list whose next pointer leads back to itself ends after the walk limit.
  Space loop = Header({{0x01, 0x40}, {0x05, 0x50}});
  loop[0x51] = 0x40;
  cases.push_back({"looping list", loop, 0});

  for (const Case& c : cases) EXPECT_EQ(c.expected, PcieCapabilityFind({ReadSpace, &c.space})) << c.name;
}
