// Hub class detection and the root-port mapping over the sideband window, on the default
// board and on variants of its hub bridge and root-port controllers.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "hot_plug_padding/root_port_map.h"
#include "sim/testing/host_harness.h"
#include "support/lib/pci.h"

namespace {

// The harness address of the two-byte Device ID at offset 2 of 0:31.0, which HubClassGet reads.
constexpr std::uint64_t kHubBridgeDeviceIdAddress = kPciExpressBase + PciExpressAddress(0, 31, 0, 2);
constexpr std::uint64_t kSidebandBase = 0xE0000000;

// Builds the same address RootPortDeviceFunction reads: base plus port ID shifted 16 plus the
// register offset.
std::uint64_t SidebandRegister(std::uint8_t portId, std::uint16_t offset) {
  return kSidebandBase + (std::uint64_t{portId} << 16) + offset;
}

class RootPortMap : public ::testing::Test {
 protected:
  // The cached hub class is global and outlives the previous test's harness, so each fixture
  // forgets it.
  RootPortMap() : h_(sim::testing::BoardWith("{}")) { HubClassForget(); }
  void SetHubDeviceId(std::uint16_t id) { h_.machine().PokeMmio(kHubBridgeDeviceIdAddress, 2, id); }
  // Counts recorded MMIO reads whose address lies in the 16 MiB that port IDs 0-255 can reach;
  // nothing is counted unless recording was switched on.
  std::size_t SidebandReads() {
    std::size_t n = 0;
    for (const sim::Access& a : h_.machine().Accesses())
      if (a.kind == sim::AccessKind::kMmioRead && a.address >= kSidebandBase && a.address < kSidebandBase + 0x1000000)
        ++n;
    return n;
  }
  sim::testing::HostHarness h_;
};

struct Mapped {
  UINTN index;
  UINT8 device, function;
};

void ExpectMapping(const std::vector<Mapped>& cases) {
  for (const Mapped& c : cases) {
    // 0xEE marks outputs the mapping never wrote.
    UINT8 device = 0xEE, function = 0xEE;
    ASSERT_EQ(EFI_SUCCESS, RootPortDeviceFunction(c.index, &device, &function)) << "index " << c.index;
    EXPECT_EQ(c.device, device) << "index " << c.index;
    EXPECT_EQ(c.function, function) << "index " << c.index;
  }
}

}  // namespace

TEST(HubClass, FromDeviceIdMasksTheLowFiveBits) {
  struct Case {
    UINT16 deviceId;
    UINT8 hubClass, ports;
    UINT16 offset;
  };
  // Each class is probed at both ends of its masked range and one past each end: 0x51A0 and 0x517F
  // fall outside 0x5180-0x519F.
  const Case cases[] = {
      {0x5180, 5, 12, 0x0000}, {0x519F, 5, 12, 0x0000}, {0x51A0, 255, 0, 0},     {0x517F, 255, 0, 0},
      {0x7A00, 4, 28, 0x3E00}, {0x7A04, 4, 28, 0x3E00}, {0x7A1F, 4, 28, 0x3E00}, {0x7A80, 4, 28, 0x3E00},
      {0x7A9F, 4, 28, 0x3E00}, {0x7A20, 255, 0, 0},     {0x7AA0, 255, 0, 0},     {0xFFFF, 255, 0, 0},
      {0x0000, 255, 0, 0},
  };
  for (const Case& c : cases) {
    const HubClassInfo info = HubClassFromDeviceId(c.deviceId);
    EXPECT_EQ(c.hubClass, info.hubClass) << std::hex << c.deviceId;
    EXPECT_EQ(c.ports, info.rootPortCount) << std::hex << c.deviceId;
    EXPECT_EQ(c.offset, info.functionRegisterOffset) << std::hex << c.deviceId;
  }
}

// The default board's controllers assign functions 0-3 (even port IDs) or 4-7 (odd).
TEST_F(RootPortMap, DefaultBoardMapsAllTwentyEightIndexes) {
  EXPECT_EQ(kHubClass4, HubClassGet().hubClass);
  std::vector<Mapped> cases;
  const UINT8 devices[] = {28, 28, 29, 29, 27, 27, 26};
  // Even rows give functions 0-3 and odd rows 4-7: index 21 is row 5, which is odd, so it maps to
  // function 4 + 1 = 5 on device 27.
  for (UINTN i = 0; i < 28; ++i) cases.push_back({i, devices[i / 4], static_cast<UINT8>((i / 4 % 2) * 4 + i % 4)});
  ExpectMapping(cases);
  UINT8 device = 0xEE, function = 0xEE;
  // 28 is the first index past class 4's count; the outputs keep 0xEE.
  EXPECT_EQ(EFI_INVALID_PARAMETER, RootPortDeviceFunction(28, &device, &function));
  EXPECT_EQ(0xEE, device);
  EXPECT_EQ(0xEE, function);
}

// Hub class 5: twelve ports, the assignment register at offset 0 of each controller, and
// only three bits of each four-bit field.
TEST_F(RootPortMap, HubClassFiveUsesRegisterOffsetZeroAndTwelvePorts) {
  SetHubDeviceId(0x5181);
  // Only ports 0-11 exist, so rows 0x80-0x82 are the only registers the mapping reads.
  h_.machine().PokeMmio(SidebandRegister(0x80, 0), 4, 0x0000F9A2);
  h_.machine().PokeMmio(SidebandRegister(0x81, 0), 4, 0x76543210);
  h_.machine().PokeMmio(SidebandRegister(0x82, 0), 4, 0x00008888);
  EXPECT_EQ(kHubClass5, HubClassGet().hubClass);
  // Traces: index 3 takes 0xF & 7 = 7, index 4 the low field of 0x76543210, which is 0, and index
  // 11 the top field of 0x8888, 8 & 7 = 0.
  ExpectMapping({{0, 28, 2}, {1, 28, 2}, {2, 28, 1}, {3, 28, 7}, {4, 28, 0}, {7, 28, 3}, {8, 29, 0}, {11, 29, 0}});
  for (UINTN index : {12, 13, 23, 27, 28, 1000}) {
    UINT8 device = 0, function = 0;
    EXPECT_EQ(EFI_INVALID_PARAMETER, RootPortDeviceFunction(index, &device, &function)) << index;
  }
}

TEST_F(RootPortMap, WithoutHubClassEveryIndexFailsWithoutTouchingTheSideband) {
  SetHubDeviceId(0x1234);
  // Recording starts before the first HubClassGet so that any sideband read would be counted.
  h_.machine().SetRecording(true);
  EXPECT_EQ(kHubClassNone, HubClassGet().hubClass);
  for (UINTN index : {0, 5, 27}) {
    UINT8 device = 0, function = 0;
    EXPECT_EQ(EFI_INVALID_PARAMETER, RootPortDeviceFunction(index, &device, &function)) << index;
  }
  EXPECT_EQ(0u, SidebandReads());
}

TEST_F(RootPortMap, HubClassIsReadOnceUntilForgotten) {
  h_.machine().SetRecording(true);
  EXPECT_EQ(kHubClass4, HubClassGet().hubClass);
  const std::size_t firstAccesses = h_.machine().Accesses().size();
  EXPECT_GT(firstAccesses, 0u);
  // Changing the Device ID after the first read must not change the cached class.
  SetHubDeviceId(0x5180);
  EXPECT_EQ(kHubClass4, HubClassGet().hubClass);
  // An unchanged access count shows the second call read nothing.
  EXPECT_EQ(firstAccesses, h_.machine().Accesses().size());
  HubClassForget();
  // After forgetting, 0x5180 is read and gives class 5.
  EXPECT_EQ(kHubClass5, HubClassGet().hubClass);
}
