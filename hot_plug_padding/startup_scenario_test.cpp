// The start-up routine and the protocol operations on simulated boards: the location list
// from "PchSetup", the SA port policy and the extra-port HOB; InitializeRootHpc; the
// cache behaviour and the failures of GetResourcePadding.
#include <gtest/gtest.h>

#include <cstring>

#include "hot_plug_padding/config_block.h"
#include "hot_plug_padding/padding_cache.h"
#include "hot_plug_padding/scenario_test_support.h"
#include "sim/board/board.h"

namespace {

using namespace hot_plug_test;

const Port kRoot28 = {0, 0, {{28, 0}}};

class Startup : public Scenario {
 protected:
  // (device, function) of every listed location, after checking each path's bytes.
  std::vector<std::pair<int, int>> Locations() {
    UINTN count = 0;
    EFI_HPC_LOCATION* list = nullptr;
    EXPECT_EQ(EFI_SUCCESS, protocol_->GetRootHpcList(protocol_, &count, &list));
    std::vector<std::pair<int, int>> out;
    for (UINTN i = 0; i < count; ++i) {
      EXPECT_EQ(list[i].HpcDevicePath, list[i].HpbDevicePath);
      const auto* p = reinterpret_cast<const std::uint8_t*>(list[i].HpcDevicePath);
      const std::vector<std::uint8_t> expected = PathBytes({0, 0, {{p[17], p[16]}}}, 0);
      EXPECT_EQ(expected, std::vector<std::uint8_t>(p, p + 22)) << "location " << i;
      out.emplace_back(p[17], p[16]);
    }
    return out;
  }
  std::vector<std::uint8_t> saPolicy_;
};

using Locs = std::vector<std::pair<int, int>>;

TEST_F(Startup, DefaultBoardListsItsTwoHotPlugRootPorts) {
  Start();
  EXPECT_EQ((Locs{{28, 0}, {29, 0}}), Locations());
}

TEST_F(Startup, PchSwitchesSaPortsAndExtraHobEntries) {
  std::vector<std::uint8_t> extra = {1, 0, 0, 0, 0, 9, 9, 9, 7, 0, 0, 0, 1, 0, 0, 0};
  StartBoardOnly("{}", [&](sim::Board& b) {
    b.hobs.hobs.push_back(sim::GuidHob{kExtraHotPlugPortHobGuid, extra, std::nullopt});
  });
  SetSetupBytes(u"PchSetup", kPchSetupVariableGuid, kPchSetupSize, {{591 + 3, 1}, {591 + 20, 5}, {591 + 23, 1}});
  // SA ports 0, 2 and 3 (1.0, 1.2, 6.0) enabled in the SA port block.
  saPolicy_.assign(36 + 40, 0);
  saPolicy_[2] = 76;
  saPolicy_[30] = 1;
  saPolicy_[36 + 2] = 40;
  std::memcpy(&saPolicy_[36 + 8], &kSaPortConfigBlockGuid, 16);
  saPolicy_[36 + 32] = 1;
  saPolicy_[36 + 34] = 1;
  saPolicy_[36 + 35] = 2;
  h_->core().InstallProtocol(nullptr, kSaPortPolicyProtocolGuid, saPolicy_.data());
  ASSERT_EQ(EFI_SUCCESS, HotPlugPaddingStart(nullptr, h_->SystemTable()));
  LocateProtocol();
  // Hub indexes 0, 3, 8, 20, 23; SA ports; HOB entries 0, 2, 3 stand for indexes 24, 26, 27
  // (entry 1's first byte is 0; its other bytes are not read).
  EXPECT_EQ((Locs{{28, 0}, {28, 3}, {29, 0}, {27, 4}, {27, 7}, {1, 0}, {1, 2}, {6, 0}, {26, 0}, {26, 2}, {26, 3}}),
            Locations());
}

// With hub class 5 only twelve root ports exist: switches 12-23 add nothing. The HOB
// entries still stand for ports, 26.0-26.3, in the controller's reset order.
TEST_F(Startup, HubClassFiveLimitsTheRootPorts) {
  StartBoardOnly("{}", [](sim::Board& b) {
    b.hobs.hobs.push_back(
        sim::GuidHob{kExtraHotPlugPortHobGuid, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, std::nullopt});
  });
  h_->machine().PokeMmio(0xC0000000 + (31u << 15) + 2, 2, 0x5181);
  for (std::uint32_t port = 0x80; port <= 0x82; ++port)
    h_->machine().PokeMmio(0xE0000000 + (port << 16), 4, 0x00003210);
  std::map<UINTN, std::uint8_t> all;
  for (UINTN i = 0; i < 24; ++i) all[591 + i] = 1;
  SetSetupBytes(u"PchSetup", kPchSetupVariableGuid, kPchSetupSize, all);
  ASSERT_EQ(EFI_SUCCESS, HotPlugPaddingStart(nullptr, h_->SystemTable()));
  LocateProtocol();
  Locs expected;
  for (int i = 0; i < 12; ++i) expected.emplace_back(i < 8 ? 28 : 29, i % 4);
  for (int e = 0; e < 4; ++e) expected.emplace_back(26, e);
  EXPECT_EQ(expected, Locations());
}

// Without a known hub class no root port maps; the HOB entries still give 26.e, and an
// entry whose first byte is 0 gives nothing.
TEST_F(Startup, ExtraEntriesNameAPortWithoutAHubClass) {
  StartBoardOnly("{}", [](sim::Board& b) {
    b.hobs.hobs.push_back(
        sim::GuidHob{kExtraHotPlugPortHobGuid, {0, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0}, std::nullopt});
  });
  h_->machine().PokeMmio(0xC0000000 + (31u << 15) + 2, 2, 0x1234);
  ASSERT_EQ(EFI_SUCCESS, HotPlugPaddingStart(nullptr, h_->SystemTable()));
  LocateProtocol();
  EXPECT_EQ((Locs{{26, 1}, {26, 3}}), Locations());
}

TEST_F(Startup, ShortExtraHobAndMissingPchSetup) {
  StartBoardOnly("{}", [](sim::Board& b) {
    // Two entries; the bytes after them belong to the next HOB (whose type reads 0xFFFF).
    b.hobs.hobs.push_back(sim::GuidHob{kExtraHotPlugPortHobGuid, {1, 0, 0, 0, 1, 0, 0, 0}, std::nullopt});
  });
  DeleteVariable(u"PchSetup", kPchSetupVariableGuid);
  ASSERT_EQ(EFI_SUCCESS, HotPlugPaddingStart(nullptr, h_->SystemTable()));
  LocateProtocol();
  EXPECT_EQ((Locs{{26, 0}, {26, 1}}), Locations());
}

TEST_F(Startup, AllocationFailuresStopTheInstall) {
  struct Case {
    std::uint64_t after;  // successful allocations before the failure
    const char* name;
  };
  // Allocations: "PchSetup" buffer, location 28.0, location 29.0, the instance.
  for (const Case c : {Case{1, "first location"}, Case{2, "second location"}, Case{3, "instance"}}) {
    StartBoardOnly("{}");
    h_->core().FailAllocationsAfter(c.after, 1);
    EXPECT_EQ(EFI_OUT_OF_RESOURCES, HotPlugPaddingStart(nullptr, h_->SystemTable())) << c.name;
    h_->core().StopFailingAllocations();
    void* interface = nullptr;
    EXPECT_EQ(EFI_NOT_FOUND, gBS->LocateProtocol(&kPciHotPlugInitProtocolGuid, nullptr, &interface)) << c.name;
    EXPECT_EQ(0u, LocationCount()) << c.name;  // a failed start frees the locations it appended
  }
  // A failed "PchSetup" buffer only leaves the hub root ports out.
  StartBoardOnly("{}");
  h_->core().FailAllocationsAfter(0, 1);
  EXPECT_EQ(EFI_SUCCESS, HotPlugPaddingStart(nullptr, h_->SystemTable()));
  h_->core().StopFailingAllocations();
  LocateProtocol();
  EXPECT_EQ(0u, LocationCount());
}

TEST_F(Startup, InitializeRootHpcSignalsTheEventWhenGiven) {
  Start();
  EFI_HPC_STATE state = 0;
  EXPECT_EQ(EFI_SUCCESS, protocol_->InitializeRootHpc(protocol_, nullptr, 0, nullptr, &state));
  EXPECT_EQ(EFI_HPC_STATE_INITIALIZED, state);
  EFI_EVENT event = nullptr;
  ASSERT_EQ(EFI_SUCCESS, gBS->CreateEvent(0, 0, nullptr, nullptr, &event));
  EXPECT_EQ(EFI_NOT_READY, gBS->CheckEvent(event));
  state = 0;
  EXPECT_EQ(EFI_SUCCESS, protocol_->InitializeRootHpc(protocol_, nullptr, 0, event, &state));
  EXPECT_EQ(EFI_HPC_STATE_INITIALIZED, state);
  EXPECT_EQ(EFI_SUCCESS, gBS->CheckEvent(event));
  EXPECT_EQ(EFI_INVALID_PARAMETER, protocol_->InitializeRootHpc(protocol_, nullptr, 0, nullptr, nullptr));
}

// A second query is served from the cache: setup changes do not reach it, but the
// "SaSetup" granularity byte is read every time.
TEST_F(Startup, SecondQueryComesFromTheCache) {
  Start();
  EXPECT_EQ(Plain(10, 4, 100, 0), Ask(kRoot28));
  SetSetupBytes(u"PchSetup", kPchSetupVariableGuid, kPchSetupSize, {{1311, 50}});
  SetSetupBytes(u"SaSetup", kSaSetupVariableGuid, kSaSetupSize, {{126, 1}});
  Answer wide = Plain(10, 4, 100, 0);
  wide.prefetchableGranularity = 64;
  EXPECT_EQ(wide, Ask(kRoot28));
}

// The 257th distinct port takes row 0 again, so the port that owned it is computed afresh.
TEST_F(Startup, The257thPortReusesRowZero) {
  Start();
  EXPECT_EQ(Plain(10, 4, 100, 0), Ask(kRoot28));
  SetSetupBytes(u"PchSetup", kPchSetupVariableGuid, kPchSetupSize, {{1311, 50}});
  // 255 more distinct keys: device 5 with every register byte but 0.
  for (UINT64 reg = 1; reg < 256; ++reg) ASSERT_EQ(Plain(1, 0, 0, 0), Ask({0, 0, {{5, 0}}}, {}, reg)) << reg;
  EXPECT_EQ(Plain(10, 4, 100, 0), Ask(kRoot28));        // still row 0
  EXPECT_EQ(Plain(1, 0, 0, 0), Ask({0, 0, {{5, 0}}}));  // the 257th: row 0
  EXPECT_EQ(PortKey(0, 0, 5, 0), PaddingCacheRowAt(0).key);
  EXPECT_EQ(Plain(50, 4, 100, 0), Ask(kRoot28));  // computed again, now in row 1
  EXPECT_EQ(PortKey(0, 0, 28, 0), PaddingCacheRowAt(1).key);
}

TEST_F(Startup, GetResourcePaddingFailures) {
  Start();
  std::vector<std::uint8_t> path = PathBytes(kRoot28, 0);
  auto* dp = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path.data());
  EFI_HPC_STATE state = 0;
  EFI_HPC_PADDING_ATTRIBUTES attributes = EfiPaddingPciRootBridge;
  void* padding = reinterpret_cast<void*>(1);

  h_->core().FailAllocationsAfter(0, 1);
  EXPECT_EQ(EFI_OUT_OF_RESOURCES,
            protocol_->GetResourcePadding(protocol_, dp, 0x1C0000, &state, &padding, &attributes));
  h_->core().StopFailingAllocations();
  EXPECT_EQ(nullptr, padding);

  // A path without an end node has no text: the buffer is already the caller's.
  std::vector<std::uint8_t> broken(path.begin(), path.end() - 4);
  broken.insert(broken.end(), {0x01, 0x01, 0, 0});
  EXPECT_EQ(EFI_OUT_OF_RESOURCES,
            protocol_->GetResourcePadding(protocol_, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(broken.data()),
                                          0x1C0000, &state, &padding, &attributes));
  ASSERT_NE(nullptr, padding);
  gBS->FreePool(padding);
  EXPECT_EQ(0, state);

  EXPECT_EQ(EFI_INVALID_PARAMETER,
            protocol_->GetResourcePadding(protocol_, dp, 0x1C0000, &state, nullptr, &attributes));
  EXPECT_EQ(EFI_INVALID_PARAMETER,
            protocol_->GetResourcePadding(protocol_, dp, 0x1C0000, nullptr, &padding, &attributes));
  EXPECT_EQ(EFI_INVALID_PARAMETER, protocol_->GetResourcePadding(protocol_, dp, 0x1C0000, &state, &padding, nullptr));
  UINTN count = 0;
  EXPECT_EQ(EFI_INVALID_PARAMETER, protocol_->GetRootHpcList(protocol_, &count, nullptr));
  EXPECT_EQ(0u, h_->core().BadFrees());
}

}  // namespace
