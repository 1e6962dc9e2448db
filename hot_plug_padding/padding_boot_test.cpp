// The HotPlugPadding image booted by the simulator, with the PCI bus driver asking it
// during enumeration on the default board.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "sim/boot/boot_session.h"
#include "sim/testing/host_harness.h"
#include "sim/testing/image_modes.h"

namespace {

// Both builds of the drivers: the host shared objects and the firmware images.
class PaddingBoot : public ::testing::TestWithParam<sim::ImageMode> {
 protected:
  std::unique_ptr<sim::BootSession> Session(const std::string& drivers) {
    const sim::BootOptions options = sim::testing::BuildBootOptions(GetParam());
    std::string error;
    auto s = sim::BootSession::Create(sim::testing::BoardWith(R"({"drivers": )" + drivers + "}"), options, &error);
    EXPECT_NE(nullptr, s) << error;
    return s;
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
