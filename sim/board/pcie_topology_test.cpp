// The PCI Express topology of a board file turned into configuration spaces.
#include "sim/board/pcie_topology.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <tuple>

#include "sim/board/board.h"
#include "sim/board/board_parser.h"

namespace sim {
namespace {

using Space = std::array<std::uint8_t, 4096>;
using Where = std::tuple<int, int, int, int>;  // root bridge, bus, device, function

// Rebuilds each function's full 4 KiB image: pci_devices go on root bridge 0, and regions inside
// the 256 MiB window above kRootBridge1ConfigBase are decoded back to bus, device and function by
// inverting the expander's address layout. Other regions are skipped.
std::map<Where, Space> Spaces(const Board& b) {
  std::map<Where, Space> out;
  for (const PciDevice& d : b.pci_devices) {
    Space s{};
    ApplySparse(d.config, s);
    out[{0, d.bus, d.device, d.function}] = s;
  }
  for (const MmioRegion& r : b.mmio_regions) {
    if (r.base < kRootBridge1ConfigBase || r.base >= kRootBridge1ConfigBase + 0x10000000) continue;
    const std::uint64_t at = r.base - kRootBridge1ConfigBase;
    Space s{};
    ApplySparse(r.contents, s);
    out[{1, int(at >> 20), int((at >> 15) & 31), int((at >> 12) & 7)}] = s;
  }
  return out;
}

// Little-endian read: bytes 0x34 then 0x12 with width 2 give 0x1234.
std::uint32_t Le(const Space& s, std::size_t at, int width) {
  std::uint32_t v = 0;
  for (int i = 0; i < width; ++i) v |= std::uint32_t{s[at + i]} << (8 * i);
  return v;
}

// Wraps `body` into a board object with a name. On a parse failure it marks the test failed and
// returns an empty Board.
Board Parse(const std::string& body) {
  std::string error;
  const auto b = ParseBoard(R"({"name": "t", )" + body + "}", "board.json", &error);
  EXPECT_TRUE(b) << error;
  return b ? *b : Board{};
}

}  // namespace

// A listed root port keeps its identity; a switch on it has a nested switch below its
// second downstream port; bus numbers go depth first.
TEST(PcieTopology, BuildsBridgesSwitchesAndEndpointsDepthFirst) {
  // Root port 28.0 is listed in pci_devices with its own device ID and a header byte of 0x81; the
  // topology adds only capability and bus bytes to it.
  const Board b = Parse(R"(
    "pci_devices": [{"bus": 0, "device": 28, "function": 0,
                     "config": [{"offset": 0, "width": 4, "value": "0x7A388086"}, {"offset": 8, "width": 4, "value": "0x06040011"},
                                {"offset": 14, "width": 1, "value": "0x81"}]}],
    "pcie_topology": [
      {"device": 28, "port_number": 1, "hot_plug": true, "switch": [
        {"device": 1, "hot_plug": true, "endpoint": {"device_id": "0x1234", "class": "0x020000"}},
        {"device": 2, "switch": [{"device": 0, "hot_plug": true, "port_number": 7}]},
        {"device": 3, "pcie": false}]},
      {"device": 29, "function": 2}])");
  const auto spaces = Spaces(b);
  struct Expected {
    Where where;
    std::uint16_t deviceId;
    int portType;  // -1: no PCI Express capability
    bool hotPlug;
    int secondary, subordinate;  // -1 for an endpoint
    int portNumber;
  };
  // Buses follow the depth-first order: root port 28 spans 1 to 7, and its first switch's internal
  // bus 2 holds downstream ports 1, 2 and 3. Port 2's nested switch uses buses 4 to 6, and root
  // port 29.2 then takes 8.
  const Expected expected[] = {
      {{0, 0, 28, 0}, 0x7A38, 4, true, 1, 7, 1},  {{0, 1, 0, 0}, 0x0B26, 5, false, 2, 7, 0},
      {{0, 2, 1, 0}, 0x0B27, 6, true, 3, 3, 0},   {{0, 3, 0, 0}, 0x1234, 0, false, -1, -1, 0},
      {{0, 2, 2, 0}, 0x0B27, 6, false, 4, 6, 0},  {{0, 4, 0, 0}, 0x0B26, 5, false, 5, 6, 0},
      {{0, 5, 0, 0}, 0x0B27, 6, true, 6, 6, 7},   {{0, 2, 3, 0}, 0x244E, -1, false, 7, 7, 0},
      {{0, 0, 29, 2}, 0x7A40, 4, false, 8, 8, 0},
  };
  // Equal counts show the expander made no functions beyond these nine.
  EXPECT_EQ(std::size(expected), spaces.size());
  for (const Expected& e : expected) {
    const auto it = spaces.find(e.where);
    ASSERT_NE(it, spaces.end()) << std::get<1>(e.where) << ":" << std::get<2>(e.where);
    const Space& s = it->second;
    const std::string name = std::to_string(std::get<1>(e.where)) + ":" + std::to_string(std::get<2>(e.where));
    EXPECT_EQ(e.deviceId, Le(s, 2, 2)) << name;
    // The plain PCI-to-PCI bridge gets neither the capability status bit nor a capability pointer.
    if (e.portType < 0) {
      EXPECT_EQ(0, s[0x06] & 0x10) << name;
      EXPECT_EQ(0, s[0x34]) << name;
    } else {
      EXPECT_EQ(0x10, s[0x06] & 0x10) << name;
      ASSERT_EQ(0x40, s[0x34]) << name;
      EXPECT_EQ(0x10, s[0x40]) << name;
      // The port type is the upper nibble of the capability's second 16-bit field.
      EXPECT_EQ(e.portType, s[0x42] >> 4) << name;
      // Bit 6 of the slot field at 0x54, set only for hot-plug ports.
      EXPECT_EQ(e.hotPlug, (s[0x54] & 0x40) != 0) << name;
      EXPECT_EQ(e.portNumber, s[0x4F]) << name;
    }
    if (e.secondary >= 0) {
      // Every bridge carries class and subclass 0x0604 in the word at 0x0A.
      EXPECT_EQ(0x0604, Le(s, 0x0A, 2)) << name;
      EXPECT_EQ(std::get<1>(e.where), s[0x18]) << name;
      EXPECT_EQ(e.secondary, s[0x19]) << name;
      EXPECT_EQ(e.subordinate, s[0x1A]) << name;
    }
  }
  EXPECT_EQ(0x81, spaces.at({0, 0, 28, 0})[0x0E]);  // the listed identity stays
}

// Function 0 of a device whose other functions are root ports too reads as multi-function,
// so a bus scan that stops after a single-function device finds them.
TEST(PcieTopology, FunctionZeroOfSeveralRootPortsIsMultiFunction) {
  // 26.0 has a sibling at 26.3, so only it gains bit 7. 27.0 has none, and 29.2 is not function 0.
  const Board b = Parse(R"("pcie_topology": [{"device": 26, "function": 0}, {"device": 26, "function": 3},
                                             {"device": 27, "function": 0}, {"device": 29, "function": 2}])");
  const auto spaces = Spaces(b);
  EXPECT_EQ(0x81, spaces.at({0, 0, 26, 0})[0x0E]);
  EXPECT_EQ(0x01, spaces.at({0, 0, 26, 3})[0x0E]);
  EXPECT_EQ(0x01, spaces.at({0, 0, 27, 0})[0x0E]);
  EXPECT_EQ(0x01, spaces.at({0, 0, 29, 2})[0x0E]);
}

TEST(PcieTopology, PcieRootMarksItsRootBridge) {
  // root_bridge 1 without pcie_root sets no bit; with pcie_root on both of its ports, bit 1 gives
  // 2.
  EXPECT_EQ(0, PcieRootBridges(Parse(R"("pcie_topology": [{"root_bridge": 1, "device": 28}])").pcie_topology));
  EXPECT_EQ(2, PcieRootBridges(Parse(R"("pcie_topology": [{"device": 28},
      {"root_bridge": 1, "pcie_root": true, "device": 28}, {"root_bridge": 1, "pcie_root": true, "device": 29}])")
                                   .pcie_topology));
}

TEST(PcieTopology, RootBridgeOneBecomesMmioRegions) {
  // On root bridge 1, the root port's secondary bus is 1, its switch's internal bus 2, and
  // downstream port 1 sits at 2:1.0. Root bridge 0's port 28 independently also gets bus 1.
  const Board b =
      Parse(R"("pcie_topology": [{"root_bridge": 1, "device": 28, "hot_plug": true, "switch": [{"device": 1}]},
                                                {"device": 28, "hot_plug": true}])");
  const auto spaces = Spaces(b);
  ASSERT_TRUE(spaces.count({1, 0, 28, 0}));
  ASSERT_TRUE(spaces.count({1, 2, 1, 0}));
  ASSERT_TRUE(spaces.count({0, 0, 28, 0}));
  EXPECT_EQ(1, spaces.at({1, 0, 28, 0})[0x19]);
  EXPECT_EQ(1, spaces.at({0, 0, 28, 0})[0x19]);  // each root bridge numbers its own buses
  // Each emitted function is exactly one 4 KiB page.
  for (const MmioRegion& r : b.mmio_regions) EXPECT_EQ(0x1000u, r.size);
}

TEST(PcieTopology, Errors) {
  struct Case {
    std::string body, error;
  };
  const Case cases[] = {
      {R"("pcie_topology": [{"device": 28, "switch": [{"device": 1}], "endpoint": {}}])",
       "board.json: pcie_topology[0].endpoint: a port has a switch or an endpoint below it, not both"},
      {R"("pcie_topology": [{"device": 28}, {"device": 28}])",
       "board.json: pcie_topology[1]: two functions of the topology at the same bus, device and function"},
      {R"("pcie_topology": [{"device": 28, "switch": []}])",
       "board.json: pcie_topology[0].switch: must list at least one downstream port"},
      {R"("pcie_topology": [{"root_bridge": 1, "pcie_root": true, "device": 28}, {"root_bridge": 1, "device": 29}])",
       "board.json: pcie_topology[1].pcie_root: differs from an earlier root port of the same root bridge"},
      {R"("pcie_topology": [{"device": 28, "switch": [{"device": 1, "root_bridge": 1}]}])",
       "board.json: pcie_topology[0].switch[0].root_bridge: unknown field"},
      {R"("pci_devices": [{"bus": 0, "device": 28, "function": 0, "config": [{"offset": "0x19", "width": 1, "value": 9}]}],
          "pcie_topology": [{"device": 28}])",
       "board.json: pcie_topology: pci_devices entry 0:28.0 already gives configuration byte 0x19 of the topology"},
  };
  // Only the prefix is compared, so extra detail after the expected message does not fail the
  // case.
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseBoard(R"({"name": "t", )" + c.body + "}", "board.json", &error)) << c.body;
    EXPECT_EQ(c.error, error.substr(0, c.error.size())) << c.body;
  }
}

}  // namespace sim
