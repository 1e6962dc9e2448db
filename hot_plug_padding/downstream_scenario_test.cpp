// Ports below switches: shares of the parent's cached values, the parent search through
// switches, the bus census, and root bridge 1, on boards with their own topologies.
#include <gtest/gtest.h>

#include "hot_plug_padding/padding_cache.h"
#include "hot_plug_padding/scenario_test_support.h"

namespace {

using namespace hot_plug_test;

// The default board: root port 0:28.0 (secondary bus 1), a switch whose upstream port
// is 1:0.0 and whose internal bus 2 holds hot-plug downstream ports at devices 1, 2, 3
// and a port without hot-plug at device 4.
const Port kRoot28 = {0, 0, {{28, 0}}};
Port SwitchPort(std::uint8_t device) { return {0, 2, {{28, 0}, {0, 0}, {device, 0}}}; }

class Downstream : public Scenario {};

TEST_F(Downstream, SwitchPortsShareTheParentsValues) {
  struct Case {
    const char* name;
    PortPaddingValues parent;
    Answer device1, device2, device3;
  };
  const Case cases[] = {
      // (10 - 1 - 2) / 3 = 2 buses, remainder 1 to device 3; (100 - 1) / 3 MiB; 300 / 3; 4 / 3.
      {"shares with remainder",
       {10, 4, 100, 12, 300, 20},
       Plain(2, 1, 33, 100),
       Plain(2, 1, 33, 100),
       Plain(3, 1, 33, 100)},
      // 5 < 3 + 1 + 2: no buses (a bus length of 0), the rest still shared.
      {"bus count too small", {5, 4, 100, 1, 300, 1}, Plain(1, 1, 33, 100), Plain(1, 1, 33, 100), Plain(1, 1, 33, 100)},
      // A parent without buses passes memory, prefetchable and I/O on undivided.
      {"undivided parent values",
       {0, 4, 100, 1, 300, 1},
       Plain(1, 4, 100, 300),
       Plain(1, 4, 100, 300),
       Plain(1, 4, 100, 300)},
      // (8 - 1 - 2) / 3 = 1, remainder 2; memory 0 is below the one other bridge.
      {"no memory to share", {8, 0, 0, 1, 0, 1}, Plain(1, 0, 0, 0), Plain(1, 0, 0, 0), Plain(3, 0, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    PaddingCacheStore(PortKey(0, 0, 28, 0), c.parent);
    EXPECT_EQ(c.device1, Ask(SwitchPort(1)));
    EXPECT_EQ(c.device2, Ask(SwitchPort(2)));
    EXPECT_EQ(c.device3, Ask(SwitchPort(3)));
  }
}

// Asked in the bus driver's order, the root port's setup values flow down to the switch.
TEST_F(Downstream, ParentsFirstFromSetup) {
  Start();
  EXPECT_EQ(Plain(10, 4, 100, 0), Ask(kRoot28));
  EXPECT_EQ(Plain(2, 1, 33, 0), Ask(SwitchPort(2)));
  EXPECT_EQ(Plain(3, 1, 33, 0), Ask(SwitchPort(3)));
}

TEST_F(Downstream, ChildAskedBeforeItsParentGetsDefaults) {
  Start();
  EXPECT_EQ(Plain(1, 0, 0, 0), Ask(SwitchPort(1)));
  // The defaults are cached for the child: the parent's later values do not reach it.
  EXPECT_EQ(Plain(10, 4, 100, 0), Ask(kRoot28));
  EXPECT_EQ(Plain(1, 0, 0, 0), Ask(SwitchPort(1)));
  EXPECT_EQ(Plain(2, 1, 33, 0), Ask(SwitchPort(2)));
}

// Root port 28.0, a switch with one hot-plug downstream port (2:1.0) and below that a
// second switch (upstream 3:0.0) with two hot-plug ports on bus 4.
constexpr const char* kNested = R"({"pcie_topology": [{"device": 28, "port_number": 1, "hot_plug": true,
  "switch": [{"device": 1, "hot_plug": true, "switch": [{"device": 0, "hot_plug": true}, {"device": 1, "hot_plug": true}]}]}]})";

TEST_F(Downstream, NestedSwitchesTakeTheUpperDownstreamPortAsParent) {
  Start(kNested);
  PaddingCacheStore(PortKey(0, 0, 28, 0), {30, 6, 90, 1, 60, 1});
  const Port upper = {0, 2, {{28, 0}, {0, 0}, {1, 0}}};
  EXPECT_EQ(Plain(28, 6, 90, 60), Ask(upper));  // (30 - 0 - 2) / 1
  const Port lower0 = {0, 4, {{28, 0}, {0, 0}, {1, 0}, {0, 0}, {0, 0}}};
  const Port lower1 = {0, 4, {{28, 0}, {0, 0}, {1, 0}, {0, 0}, {1, 0}}};
  EXPECT_EQ(Plain(13, 3, 45, 30), Ask(lower0));  // (28 - 2) / 2 from the upper port, not the root port
  EXPECT_EQ(Plain(13, 3, 45, 30), Ask(lower1));
}

// The choices where the rules have no answer of their own.
TEST_F(Downstream, NoHotPlugBridgeNoParentAndBridgesWithoutCapability) {
  struct Case {
    const char* name;
    const char* topology;
    Port port;
    Answer expected;
  };
  const Case cases[] = {
      {"no hot-plug-capable bridge on the bus: defaults",
       R"([{"device": 28, "port_number": 1, "hot_plug": true, "switch": [{"device": 1}, {"device": 2}]}])",
       SwitchPort(1), Plain(1, 0, 0, 0)},
      {"no bridge has the bus as its secondary: defaults",
       R"([{"device": 28, "port_number": 1, "hot_plug": true}])",
       {0, 9, {{28, 0}, {0, 0}, {1, 0}}},
       Plain(1, 0, 0, 0)},
      {"a plain bridge counts as another bridge",
       R"([{"device": 28, "port_number": 1, "hot_plug": true, "switch": [{"device": 1, "hot_plug": true},
                                                                        {"device": 2, "pcie": false}]}])",
       SwitchPort(1), Plain(7, 4, 99, 300)},
      {"a parent without a capability is still the parent",
       R"([{"device": 28, "port_number": 1, "pcie": false, "switch": [{"device": 1, "hot_plug": true}]}])",
       SwitchPort(1), Plain(8, 4, 100, 300)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(std::string(R"({"pcie_topology": )") + c.topology + "}");
    PaddingCacheStore(PortKey(0, 0, 28, 0), {10, 4, 100, 1, 300, 1});
    EXPECT_EQ(c.expected, Ask(c.port));
  }
}

// Each root bridge with its own root port 28.0 and switch, three hot-plug ports below root
// bridge 0's and two below root bridge 1's.
constexpr const char* kTwoRootBridges = R"({"pcie_topology": [
    {"device": 28, "port_number": 1, "hot_plug": true,
     "switch": [{"device": 1, "hot_plug": true}, {"device": 2, "hot_plug": true}, {"device": 3, "hot_plug": true}]},
    {"root_bridge": 1, "device": 28, "port_number": 1, "hot_plug": true,
     "switch": [{"device": 1, "hot_plug": true}, {"device": 2, "hot_plug": true}]}]})";

// Root bridge 1's paths read PciRoot(0x1).
TEST_F(Downstream, PciRootOneKeysUseTheSecondConfigurationSpace) {
  Start(kTwoRootBridges);
  PaddingCacheStore(PortKey(0, 0, 28, 0), {32, 9, 99, 1, 30, 1});
  PaddingCacheStore(PortKey(1, 0, 28, 0), {10, 4, 40, 1, 20, 1});
  const Port underOne = {1, 2, {{28, 0}, {0, 0}, {1, 0}}};
  EXPECT_EQ(Plain(4, 2, 20, 10), Ask(underOne));
  EXPECT_EQ(PortKey(1, 2, 1, 0), PaddingCacheRowAt(2).key);
  // Under PciRoot(0x0) a caller's bit 32 is cleared: the same address on root bridge 0.
  const Port underZero = {0, 2, {{28, 0}, {0, 0}, {2, 0}}};
  EXPECT_EQ(Plain(10, 3, 33, 10), Ask(underZero, 0, kKeyRootBridgeBit));  // (32 - 2) / 3
  EXPECT_EQ(PortKey(0, 2, 2, 0), PaddingCacheRowAt(3).key);
  // A third root bridge's text keeps the caller's bit 32, which names root bridge 1 here.
  const Port third = {1, 2, {{28, 0}, {0, 0}, {2, 0}}};
  EXPECT_EQ(Plain(4, 2, 20, 10), Ask(third, 2, kKeyRootBridgeBit));
  EXPECT_EQ(PortKey(1, 2, 2, 0), PaddingCacheRowAt(4).key);
  const Port thirdWithoutBit = {0, 2, {{28, 0}, {0, 0}, {3, 0}}};
  EXPECT_EQ(Plain(10, 3, 33, 10), Ask(thirdWithoutBit, 2));
  EXPECT_EQ(PortKey(0, 2, 3, 0), PaddingCacheRowAt(5).key);
}

// The same with the root bridges as PCI Express root bridges (PcieRoot): root bridge 1's
// ports are still looked up in its own configuration space.
TEST_F(Downstream, PcieRootKeysNameTheirRootBridge) {
  Start(kTwoRootBridges);
  pcieRootNode_ = true;
  PaddingCacheStore(PortKey(0, 0, 28, 0), {32, 9, 99, 1, 30, 1});
  PaddingCacheStore(PortKey(1, 0, 28, 0), {10, 4, 40, 1, 20, 1});
  EXPECT_EQ(Plain(4, 2, 20, 10), Ask({1, 2, {{28, 0}, {0, 0}, {1, 0}}}));
  EXPECT_EQ(PortKey(1, 2, 1, 0), PaddingCacheRowAt(2).key);
  EXPECT_EQ(Plain(10, 3, 33, 10), Ask({0, 2, {{28, 0}, {0, 0}, {2, 0}}}, 0, kKeyRootBridgeBit));
  EXPECT_EQ(PortKey(0, 2, 2, 0), PaddingCacheRowAt(3).key);
}

}  // namespace
