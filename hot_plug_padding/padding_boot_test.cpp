// The HotPlugPadding image booted by the simulator, with the PCI bus driver asking it
// during enumeration on the default board.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>

#include "hot_plug_padding/platform_inputs.h"
#include "sim/board/default_board.h"
#include "sim/boot/boot_session.h"
#include "sim/testing/host_harness.h"
#include "sim/testing/image_modes.h"

namespace {

// Both builds of the drivers: the host shared objects and the firmware images.
class PaddingBoot : public ::testing::TestWithParam<sim::ImageMode> {
 protected:
  std::unique_ptr<sim::BootSession> Session(const std::string& drivers) {
    return Session(sim::testing::BoardWith(R"({"drivers": )" + drivers + "}"));
  }
  std::unique_ptr<sim::BootSession> Session(const sim::Board& board) {
    const sim::BootOptions options = sim::testing::BuildBootOptions(GetParam());
    std::string error;
    auto s = sim::BootSession::Create(board, options, &error);
    EXPECT_NE(nullptr, s) << error;
    return s;
  }
  // The default board with HotPlugPadding alone and `ports` added to its PCI Express topology.
  static sim::Board BoardWithRootPorts(const nlohmann::json& ports) {
    nlohmann::json topology = nlohmann::json::parse(sim::DefaultBoardJson())["pcie_topology"];
    for (const auto& p : ports) topology.push_back(p);
    nlohmann::json patch = {{"drivers", {"HotPlugPadding"}}, {"pcie_topology", topology}};
    return sim::testing::BoardWith(patch.dump());
  }
  // Sets bytes of a seeded setup variable before the drivers start.
  static void SetupBytes(sim::BootSession& s, const CHAR16* name, const EFI_GUID& guid,
                         const std::map<std::size_t, std::uint8_t>& bytes) {
    std::vector<std::uint8_t> data = s.variables().Value(name, guid);
    ASSERT_FALSE(data.empty());
    for (const auto& [offset, value] : bytes) data[offset] = value;
    ASSERT_EQ(EFI_SUCCESS, s.variables().Set(name, &guid, 7, data.size(), data.data()));
  }
  static const sim::BridgePadding* PaddingOf(const sim::PciBusEnumeration& e, const std::string& path) {
    for (const sim::BridgePadding& p : e.paddings)
      if (p.path == path) return &p;
    return nullptr;
  }
};

INSTANTIATE_WITH_BOTH_IMAGE_MODES(PaddingBoot);

TEST_P(PaddingBoot, BusDriverAsksEveryHotPlugBridgeParentsFirst) {
  auto s = Session(R"(["HotPlugPadding"])");
  ASSERT_NE(nullptr, s);
  ASSERT_TRUE(s->Dispatch());
  ASSERT_TRUE(s->PciEnumerationComplete());
  const sim::PciBusEnumeration& e = s->pci_bus();
  ASSERT_TRUE(e.protocol_found);
  EXPECT_EQ((std::vector<std::string>{"PciRoot(0x0)/Pci(0x1C,0x0)", "PciRoot(0x0)/Pci(0x1D,0x0)"}), e.root_controllers);
  EXPECT_EQ((std::vector<std::uint16_t>{1, 1}), e.root_states);

  struct Expected {
    std::string path;
    bool root;
    std::uint64_t busLength, ioKiB, memoryMiB;
  };
  const std::string sw = "PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)/";
  // Root port index 0: 10 buses, 4 KiB, 100 MiB; its switch's three hot-plug ports share
  // them around the port without hot-plug; root port index 8: 4 buses, 4 KiB, 64 MiB.
  const Expected expected[] = {
      {"PciRoot(0x0)/Pci(0x1C,0x0)", true, 9, 4, 100}, {sw + "Pci(0x1,0x0)", false, 1, 1, 33},
      {sw + "Pci(0x2,0x0)", false, 1, 1, 33},          {sw + "Pci(0x3,0x0)", false, 2, 1, 33},
      {"PciRoot(0x0)/Pci(0x1D,0x0)", true, 3, 4, 64},
  };
  ASSERT_EQ(std::size(expected), e.paddings.size());
  for (std::size_t i = 0; i < e.paddings.size(); ++i) {
    const sim::BridgePadding& p = e.paddings[i];
    SCOPED_TRACE(p.path);
    EXPECT_EQ(expected[i].path, p.path);
    EXPECT_EQ(expected[i].root, p.root_controller);
    EXPECT_EQ(EFI_SUCCESS, p.status);
    EXPECT_EQ("", p.error);
    EXPECT_EQ(3, p.state);
    EXPECT_EQ(0u, p.attributes);
    EXPECT_EQ(expected[i].busLength, p.bus_length);
    EXPECT_EQ(expected[i].ioKiB * 1024, p.io_length);
    EXPECT_EQ(expected[i].memoryMiB << 20, p.memory_length);
    EXPECT_EQ(0u, p.prefetchable_length);
    // Windows do not overlap and are aligned to at least 1 MiB / 4 KiB.
    EXPECT_EQ(0u, p.memory_base % 0x100000);
    EXPECT_EQ(0u, p.io_base % 0x1000);
    if (i > 0) EXPECT_GE(p.memory_base, e.paddings[i - 1].memory_base + e.paddings[i - 1].memory_length);
  }
  std::ostringstream text;
  sim::WritePciHotPlug(e, text);
  EXPECT_NE(std::string::npos,
            text.str().find("PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)/Pci(0x3,0x0)\n    bus length 2"));
  // The answers were freed by the bus driver, as their owner.
  EXPECT_TRUE(s->core().FaultLog().empty());
}

// A hub of class 5 has twelve root ports; the four entries of the extra hot-plug port
// HOB stand for the ports at 26.0-26.3, which the bus driver initializes and pads with
// the setup values of their port numbers (25-28, root-port indexes 24-27).
TEST_P(PaddingBoot, HubClassFiveExtraPortsArePadded) {
  nlohmann::json ports = nlohmann::json::array();
  for (int e = 0; e < 4; ++e)
    ports.push_back({{"device", 26}, {"function", e}, {"port_number", 25 + e}, {"hot_plug", true}});
  sim::Board board = BoardWithRootPorts(ports);
  board.hobs.hobs.push_back(
      sim::GuidHob{kExtraHotPlugPortHobGuid, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, std::nullopt});
  auto s = Session(board);
  ASSERT_NE(nullptr, s);
  s->machine().PokeMmio(0xC0000000 + (31u << 15) + 2, 2, 0x5181);  // hub class 5
  for (std::uint32_t port : {0x80u, 0x82u}) s->machine().PokeMmio(0xE0000000 + (port << 16), 4, 0x3210);
  std::map<std::size_t, std::uint8_t> setup;
  for (std::size_t i = 24; i < 28; ++i) {
    setup[1311 + i] = static_cast<std::uint8_t>(i - 20);  // buses 4-7
    setup[1339 + 2 * i] = 16;                             // 16 MiB
    setup[1395 + i] = 2;                                  // 2 KiB
  }
  SetupBytes(*s, u"PchSetup", kPchSetupVariableGuid, setup);
  ASSERT_TRUE(s->Dispatch());
  ASSERT_TRUE(s->PciEnumerationComplete());
  const sim::PciBusEnumeration& e = s->pci_bus();
  EXPECT_EQ((std::vector<std::string>{"PciRoot(0x0)/Pci(0x1C,0x0)", "PciRoot(0x0)/Pci(0x1D,0x0)",
                                      "PciRoot(0x0)/Pci(0x1A,0x0)", "PciRoot(0x0)/Pci(0x1A,0x1)",
                                      "PciRoot(0x0)/Pci(0x1A,0x2)", "PciRoot(0x0)/Pci(0x1A,0x3)"}),
            e.root_controllers);
  for (int f = 0; f < 4; ++f) {
    const sim::BridgePadding* p = PaddingOf(e, "PciRoot(0x0)/Pci(0x1A,0x" + std::to_string(f) + ")");
    ASSERT_NE(nullptr, p) << f;
    EXPECT_TRUE(p->root_controller);
    EXPECT_EQ(EFI_SUCCESS, p->status);
    EXPECT_EQ(std::uint64_t(3 + f), p->bus_length) << f;
    EXPECT_EQ(16u << 20, p->memory_length) << f;
    EXPECT_EQ(2048u, p->io_length) << f;
  }
  EXPECT_TRUE(s->core().FaultLog().empty());
}

// An override record asking for 2^200 alignment: a count no window can use counts as
// absent, so the bus driver gets the default alignment and places both windows.
TEST_P(PaddingBoot, AnAlignmentOfTwoHundredBitsFallsBackToTheDefault) {
  sim::Board board = sim::testing::BoardWith(R"({"drivers": ["HotPlugPadding"]})");
  for (sim::BoardHob& hob : board.hobs.hobs)
    if (auto* ports = std::get_if<sim::ControllerPortsHob>(&hob)) ports->records.at(1) = {1, 1, 9};  // 29.0
  // Padding record 1: 6 buses, alignment 200, 32 MiB, 8 MiB prefetchable, alignment 200.
  std::vector<std::uint8_t> overrides(16 + 2 * 8, 0);
  const std::uint8_t record[8] = {6, 200, 32, 0, 8, 0, 200, 0};
  std::copy(std::begin(record), std::end(record), overrides.begin() + 16 + 8);
  board.protocols.push_back({kPaddingOverrideProtocolGuid, overrides});
  auto s = Session(board);
  ASSERT_NE(nullptr, s);
  SetupBytes(*s, u"Setup", kSetupVariableGuid, {{1946, 1}, {1960, 1}, {2472, 1}});
  ASSERT_TRUE(s->Dispatch());
  ASSERT_TRUE(s->PciEnumerationComplete());
  const sim::BridgePadding* p = PaddingOf(s->pci_bus(), "PciRoot(0x0)/Pci(0x1D,0x0)");
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(5u, p->bus_length);
  EXPECT_EQ(32u << 20, p->memory_length);
  EXPECT_EQ(1u, p->memory_mask);
  EXPECT_NE(0u, p->memory_base);
  EXPECT_EQ(8u << 20, p->prefetchable_length);
  EXPECT_EQ(1u, p->prefetchable_mask);
  EXPECT_NE(0u, p->prefetchable_base);
  EXPECT_EQ(0u, p->io_length);
  EXPECT_TRUE(s->pci_bus().findings.empty()) << s->pci_bus().findings.front();
  EXPECT_TRUE(s->Report().findings.empty());
}

// Root bridge 1 as a PCI Express root bridge: its paths begin PcieRoot(0x1), and its
// switch's ports share its root port's values by its own bus census (two hot-plug ports),
// not by root bridge 0's.
TEST_P(PaddingBoot, RootBridgeOneInPcieRootForm) {
  auto s = Session(BoardWithRootPorts(nlohmann::json::parse(R"([
    {"root_bridge": 1, "pcie_root": true, "device": 28, "port_number": 1, "hot_plug": true,
     "switch": [{"device": 1, "hot_plug": true}, {"device": 2, "hot_plug": true}]}])")));
  ASSERT_NE(nullptr, s);
  ASSERT_TRUE(s->Dispatch());
  ASSERT_TRUE(s->PciEnumerationComplete());
  struct Expected {
    std::string path;
    std::uint64_t busLength, ioKiB, memoryMiB;
  };
  const std::string sw = "PcieRoot(0x1)/Pci(0x1C,0x0)/Pci(0x0,0x0)/";
  const Expected expected[] = {
      {"PcieRoot(0x1)/Pci(0x1C,0x0)", 9, 4, 100},
      {sw + "Pci(0x1,0x0)", 3, 2, 50},
      {sw + "Pci(0x2,0x0)", 3, 2, 50},
  };
  for (const Expected& x : expected) {
    const sim::BridgePadding* p = PaddingOf(s->pci_bus(), x.path);
    ASSERT_NE(nullptr, p) << x.path;
    EXPECT_FALSE(p->root_controller) << x.path;
    EXPECT_EQ(x.busLength, p->bus_length) << x.path;
    EXPECT_EQ(x.ioKiB * 1024, p->io_length) << x.path;
    EXPECT_EQ(x.memoryMiB << 20, p->memory_length) << x.path;
  }
  // Root bridge 0's switch still shares among its three hot-plug ports.
  const sim::BridgePadding* zero = PaddingOf(s->pci_bus(), "PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)/Pci(0x1,0x0)");
  ASSERT_NE(nullptr, zero);
  EXPECT_EQ(33u << 20, zero->memory_length);
}

TEST_P(PaddingBoot, WithoutTheDriverNothingIsAsked) {
  auto s = Session(R"(["AcpiTableManager"])");
  ASSERT_NE(nullptr, s);
  ASSERT_TRUE(s->Dispatch());
  ASSERT_TRUE(s->PciEnumerationComplete());
  EXPECT_FALSE(s->pci_bus().protocol_found);
  EXPECT_TRUE(s->pci_bus().paddings.empty());
  EXPECT_FALSE(s->pci_bus().functions.empty());  // the bus was still enumerated
}

}  // namespace
