// The default board, checked through the machine the way the drivers read it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "sim/board/default_board.h"
#include "sim/board/hob_list.h"
#include "sim/board/pcd.h"
#include "sim/machine/machine.h"
#include "support/uefi/hob.h"

namespace sim {
namespace {

class DefaultBoardTest : public ::testing::Test {
 protected:
  Board board_ = DefaultBoard();
  VirtualClock clock_;
  Machine machine_{board_, clock_};

  std::uint64_t Config(int dev, int fn, int reg, std::uint8_t width) {
    return machine_.MmioRead(0xC0000000 + (static_cast<std::uint64_t>(dev) << 15) + (fn << 12) + reg, width);
  }
};

TEST_F(DefaultBoardTest, ParsesWithEightProcessorsAndEveryDeliverable) {
  EXPECT_FALSE(board_.name.empty());
  ASSERT_EQ(board_.processors.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(machine_.ApicId(i), i);
  EXPECT_EQ(board_.drivers.size(), 8u);
}

TEST_F(DefaultBoardTest, HubClassFourWithRootPortControllers) {
  // The hub's bridge at 0:31.0; Device ID masked with 0xFFE0 selects the hub class.
  EXPECT_EQ(Config(31, 0, 0, 2), 0x8086u);
  EXPECT_EQ(Config(31, 0, 2, 2), 0x7A04u);
  EXPECT_EQ(Config(31, 0, 2, 2) & 0xFFE0, 0x7A00u);  // hub class 4: 28 root ports, register 0x3E00

  // Two root-port controllers share a device: the even one (port IDs 0x80, 0x82, ...)
  // assigns functions 0-3, the odd one functions 4-7, so no two root ports alias.
  for (std::uint64_t port = 0x80; port <= 0x86; ++port) {
    const auto assignment = machine_.MmioRead(0xE0000000 + (port << 16) + 0x3E00, 4);
    for (unsigned j = 0; j < 4; ++j)
      EXPECT_EQ((assignment >> (4 * j)) & 7, j + ((port & 1) ? 4 : 0)) << "port " << port;
  }
  // The root ports those controllers name on devices 28 and 29 exist as PCI bridges.
  for (int dev : {28, 29})
    for (int fn = 0; fn < 8; ++fn) {
      EXPECT_EQ(Config(dev, fn, 0, 2), 0x8086u) << dev << "." << fn;
      EXPECT_EQ(Config(dev, fn, 0x0A, 2), 0x0604u) << dev << "." << fn;
    }
}

TEST_F(DefaultBoardTest, ProcessorClassOne) {
  const std::uint32_t signature = machine_.Cpuid(1, 0)[0] & 0x0FFF0FF0;
  EXPECT_EQ(signature, 0x000B0670u);
  const auto hostBridge = static_cast<std::uint16_t>(Config(0, 0, 2, 2));
  EXPECT_EQ(Config(0, 0, 0, 2), 0x8086u);
  // The class-1 Device IDs listed for signature 0x000B0670.
  const bool classOne = (hostBridge >= 0xA700 && hostBridge <= 0xA705) ||
                        (hostBridge >= 0xA717 && hostBridge <= 0xA71A) ||
                        (hostBridge >= 0xA728 && hostBridge <= 0xA72B);
  EXPECT_TRUE(classOne) << std::hex << hostBridge;
}

TEST_F(DefaultBoardTest, CommonDevicesArePresent) {
  struct Expected {
    int dev, fn;
    std::uint32_t class_code;  // base class, sub-class, interface
  };
  for (const Expected& e : {Expected{2, 0, 0x030000}, Expected{20, 0, 0x0C0330}, Expected{23, 0, 0x010601},
                            Expected{31, 3, 0x040300}, Expected{31, 6, 0x020000}}) {
    EXPECT_EQ(Config(e.dev, e.fn, 0, 2), 0x8086u) << e.dev << "." << e.fn;
    EXPECT_EQ(Config(e.dev, e.fn, 8, 4) >> 8, e.class_code) << e.dev << "." << e.fn;
  }
  EXPECT_EQ(Config(31, 7, 0, 2), 0xFFFFu);  // not on this board
}

TEST_F(DefaultBoardTest, MemoryTypeRangeRegisters) {
  const auto leaf1 = machine_.Cpuid(1, 0);
  EXPECT_NE(leaf1[3] & (1u << 12), 0u);  // MTRRs supported
  EXPECT_GE(machine_.Cpuid(0x80000000, 0)[0], 0x80000008u);
  EXPECT_EQ(machine_.Cpuid(0x80000008, 0)[0] & 0xFF, 39u);

  const std::uint64_t cap = machine_.MsrRead(0xFE);
  EXPECT_EQ(cap & 0xFF, 10u);
  EXPECT_NE(cap & 0x100, 0u);
  const std::uint64_t defType = machine_.MsrRead(0x2FF);
  EXPECT_EQ(defType & 0xC00, 0xC00u);  // enabled, fixed ranges enabled
  EXPECT_EQ(defType & 7, 0u);          // default UC: the hole below 4 GiB stays uncached

  for (std::uint32_t msr = 0x200; msr <= 0x213; ++msr) machine_.MsrRead(msr);
  for (std::uint32_t msr : {0x250u, 0x258u, 0x259u, 0x268u, 0x269u, 0x26Au, 0x26Bu, 0x26Cu, 0x26Du, 0x26Eu, 0x26Fu})
    machine_.MsrRead(msr);
  EXPECT_TRUE(machine_.MsrFaults().empty());
  machine_.MsrRead(0x214);  // VCNT is 10: there is no eleventh pair
  EXPECT_EQ(machine_.MsrFaults().size(), 1u);

  // The first pair makes [0, TOLUD) write-back; TOLUD and TOUUD from the host bridge.
  const std::uint64_t tolud = Config(0, 0, 0xBC, 4) & 0xFFF00000;
  const std::uint64_t touud = (Config(0, 0, 0xA8, 4) | Config(0, 0, 0xAC, 4) << 32) & 0x7FFFF00000;
  EXPECT_EQ(tolud, 0x80000000u);
  EXPECT_EQ(touud, 0x480000000u);
  EXPECT_EQ(machine_.MsrRead(0x200), 0x6u);
  const std::uint64_t mask = machine_.MsrRead(0x201);
  EXPECT_NE(mask & 0x800, 0u);
  EXPECT_EQ(~(mask & 0x7FFFFFF000) & 0x7FFFFFFFFF, tolud - 1);
}

TEST_F(DefaultBoardTest, HobsVariablesAndConfigurationValues) {
  const std::vector<std::uint8_t> hobs = BuildHobList(board_, 0x10000000);
  EFI_HOB_HANDOFF_INFO_TABLE handoff;
  std::memcpy(&handoff, hobs.data(), sizeof handoff);
  EXPECT_EQ(handoff.Header.HobType, EFI_HOB_TYPE_HANDOFF);
  EXPECT_EQ(handoff.BootMode, BOOT_WITH_FULL_CONFIGURATION);
  EXPECT_TRUE(std::any_of(board_.hobs.hobs.begin(), board_.hobs.hobs.end(),
                          [](const BoardHob& h) { return std::holds_alternative<Fv2Hob>(h); }));

  EXPECT_EQ(board_.variable_store.maximum_variable_size, 64u * 1024);
  EXPECT_GE(board_.variable_store.maximum_storage_size, 1024u * 1024);
  const std::pair<std::u16string, std::size_t> setup[] = {{u"Setup", 4606}, {u"SaSetup", 1400}, {u"PchSetup", 2125}};
  for (const auto& expected : setup) {
    const auto it = std::find_if(board_.variables.begin(), board_.variables.end(),
                                 [&](const BoardVariable& v) { return v.name == expected.first; });
    ASSERT_NE(it, board_.variables.end());
    EXPECT_EQ(it->data.size(), expected.second);
  }

  PcdDatabase pcd(board_);
  PCD_TOKEN_PROTOCOL* t = pcd.TokenProtocol();
  EXPECT_EQ(std::string(static_cast<const char*>(t->GetPtr(577)), 6), "BRDSIM");
  EXPECT_NE(t->Get64(373), 0u);
  EXPECT_NE(t->Get32(576), 0u);
  EXPECT_NE(t->Get32(578), 0u);
  EXPECT_EQ(t->GetBool(541), 0);
  constexpr EFI_GUID kSpace = "977C97C1-47E1-4B6B-9669-436699CBE45B"_guid;
  EXPECT_EQ(pcd.PiProtocol()->Get32(&kSpace, 0x200001), 0x10000000u);
  EXPECT_TRUE(pcd.Faults().empty());
}

}  // namespace
}  // namespace sim
