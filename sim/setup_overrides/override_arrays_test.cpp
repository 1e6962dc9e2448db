// Reading the published override arrays back: only arrays that lie inside an allocation
// are read, item by item.
#include "sim/setup_overrides/override_arrays.h"

#include <gtest/gtest.h>

#include <cstring>

#include "sim/testing/host_harness.h"

namespace {

TEST(OverrideArrays, ReadsArraysInsideAnAllocationAndNamesTheOthers) {
  sim::testing::HostHarness h(sim::testing::BoardWith("{}"));
  sim::PcdDatabase& pcd = *h.pcd();
  const std::uint64_t items[] = {1, 1960, 0, 4, 2465, 0x1};
  void* block = h.core().AllocatePool(EfiBootServicesData, sizeof items);
  ASSERT_NE(nullptr, block);
  std::memcpy(block, items, sizeof items);
  const auto address = reinterpret_cast<std::uint64_t>(block);
  const auto set = [&](std::uint64_t token, std::uint64_t value) {
    pcd.Set(false, nullptr, token, sim::PcdType::kUint64, value, "test");
  };
  set(613, address);  // "Setup": two items
  set(614, 2);
  set(611, address);  // "SaSetup": a third item would run past the block
  set(612, 3);
  set(606, address + 24);  // "PchSetup": the second item only
  set(607, 1);
  set(604, address);  // "MeSetup": a count whose size does not fit 64 bits
  set(605, UINT64_MAX / 2);
  // "CpuSetup" keeps address 0 and is not listed.

  const auto arrays = sim::ReadPublishedOverrideArrays(pcd, h.core());
  ASSERT_EQ(4u, arrays.size());
  EXPECT_EQ("Setup", arrays[0].variable);
  EXPECT_EQ((std::vector<sim::OverrideArrayItem>{{1, 1960, 0}, {4, 2465, 1}}), arrays[0].items);
  EXPECT_TRUE(arrays[0].problem.empty());
  EXPECT_EQ("SaSetup", arrays[1].variable);
  EXPECT_TRUE(arrays[1].items.empty());
  EXPECT_FALSE(arrays[1].problem.empty());
  EXPECT_EQ("PchSetup", arrays[2].variable);
  EXPECT_EQ((std::vector<sim::OverrideArrayItem>{{4, 2465, 1}}), arrays[2].items);
  EXPECT_EQ("MeSetup", arrays[3].variable);
  EXPECT_FALSE(arrays[3].problem.empty());

  const auto lines = sim::OverrideArraysText(arrays);
  ASSERT_EQ(4u, lines.size());
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%llX", static_cast<unsigned long long>(address + 24));
  EXPECT_EQ(std::string("PchSetup: 1 item at ") + hex + ": (4, 2465, 0x1)", lines[2]);
  EXPECT_NE(std::string::npos, lines[1].find("(the array lies outside the allocations)")) << lines[1];
  h.core().FreePool(block);
}

}  // namespace
