// The calculator against an exhaustive search for the fewest registers, on small
// address spaces where the search is fast.
#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "platform_services/mtrr_calculator.h"
#include "platform_services/mtrr_test_cpu.h"
#include "platform_services/mtrr_test_oracle.h"

namespace {

using mtrr_oracle::kAllTypes;
using mtrr_oracle::TypeMap;

constexpr UINT64 kMiB = 1ULL << 20;

MtrrSettings EmptyBlock(UINT32 defaultType) {
  MtrrSettings s{};
  s.defaultType = defaultType;
  for (UINT64& f : s.fixed) f = 0x0101010101010101ULL * defaultType;
  return s;
}

// Checks one accepted or refused request and counts whether the register count met
// the exhaustive minimum: an accepted request must use no more registers than the
// minimum, a refused one must need more than VCNT.
struct Tally {
  int compared = 0;
  int minimal = 0;
  std::vector<std::string> misses;

  void Check(const MtrrSettings& block, EFI_STATUS status, const TypeMap& wanted, UINT32 defaultType, UINT32 width,
             UINT32 vcnt, const std::string& what) {
    const int minimum = mtrr_oracle::MinimumRegisters(wanted, defaultType, width, kMiB);
    // Every map has a solution (one register per aligned piece), so the search must find one.
    EXPECT_LT(minimum, mtrr_oracle::kImpossible) << what;
    ++compared;
    bool ok = false;
    if (status == EFI_SUCCESS) {
      ok = mtrr_oracle::ValidRegisterCount(block, vcnt) <= minimum;
    } else {
      ok = minimum > static_cast<int>(vcnt);
    }
    if (ok) {
      ++minimal;
    } else if (misses.size() < 10) {
      misses.push_back(what + " used " + std::to_string(mtrr_oracle::ValidRegisterCount(block, vcnt)) + " (status " +
                       std::to_string(status & 0xFF) + ") vs minimum " + std::to_string(minimum) + " for " +
                       wanted.Describe());
    }
  }
};

// Every map of a 4 MiB space (three 1 MiB units above the fixed range) under every
// default type: the tree search must agree with trying every register set, and the
// calculator must reach that minimum.
TEST(MtrrOracle, TinySpaceEveryMap) {
  constexpr UINT32 kWidth = 22;
  MtrrTestCpu cpu({.addressWidth = kWidth, .variableCount = 8});
  Tally tally;
  for (UINT32 d : kAllTypes) {
    for (UINT32 a : kAllTypes) {
      for (UINT32 b : kAllTypes) {
        for (UINT32 c : kAllTypes) {
          TypeMap map(4 * kMiB, d);
          const UINT32 units[] = {a, b, c};
          for (UINT32 u = 0; u < 3; ++u) map.Set((u + 1) * kMiB, (u + 2) * kMiB, units[u]);
          const int minimum = mtrr_oracle::MinimumRegisters(map, d, kWidth, kMiB);
          ASSERT_EQ(mtrr_oracle::MinimumRegistersBySubsets(map, d, kWidth, kMiB, kMiB, 3), minimum) << map.Describe();

          MtrrSettings block = EmptyBlock(d);
          for (UINT32 u = 0; u < 3; ++u) {
            ASSERT_EQ(EFI_SUCCESS,
                      MtrrSetRangeInSettings(&block, (u + 1) * kMiB, kMiB, static_cast<MtrrMemoryType>(units[u])));
          }
          ASSERT_EQ("", mtrr_oracle::CompareVariable(block, 8, kWidth, map, kMiB)) << map.Describe();
          tally.Check(block, EFI_SUCCESS, map, d, kWidth, 8, "tiny");
        }
      }
    }
  }
  EXPECT_EQ(tally.compared, tally.minimal) << tally.misses.front();
}

// Seeded random maps on 22- to 28-bit spaces, built by random requests in order.
TEST(MtrrOracle, RandomMapsMeetTheExhaustiveMinimum) {
  constexpr int kMaps = 3000;
  constexpr UINT32 kVcnts[] = {4, 6, 8, 16, 32};
  constexpr UINT64 kGrains[] = {kMiB, 256 * 1024, 64 * 1024, 4 * 1024};
  Tally tally;
  int requests = 0;
  int refused = 0;
  for (int seed = 0; seed < kMaps; ++seed) {
    std::mt19937_64 rng(seed);
    const UINT32 width = 22 + rng() % 7;
    const UINT32 defaultType = kAllTypes[rng() % 5];
    const UINT32 vcnt = kVcnts[rng() % 5];
    const UINT64 grain = kGrains[rng() % 4];
    const UINT64 space = 1ULL << width;
    // Below 64 KiB grains, requests stay out of the fixed range (whose units they miss).
    const UINT64 lowest = grain < 64 * 1024 ? kMiB : 0;
    const UINT64 units = (space - lowest) / grain;

    MtrrTestCpu cpu({.addressWidth = width, .variableCount = vcnt});
    MtrrSettings block = EmptyBlock(defaultType);
    TypeMap map(space, defaultType);
    bool calculated = true;  // whether the variable registers are the calculator's choice
    if (rng() % 3 == 0) {
      calculated = false;
      // Start from registers another firmware phase left: aligned blocks of UC, WT and
      // WB (overlaps of these are defined), not necessarily a cheapest set.
      const UINT32 preset = 1 + rng() % (vcnt < 4 ? vcnt : 4);
      std::vector<UINT64> points = {kMiB};
      for (UINT32 i = 0; i < preset; ++i) {
        const UINT32 log2 = 20 + rng() % (width - 20);
        const UINT64 base = (rng() % (space >> log2)) << log2;
        constexpr UINT32 kDefined[] = {mtrr_oracle::kUC, mtrr_oracle::kWT, mtrr_oracle::kWB};
        const UINT32 t = kDefined[rng() % 3];
        block.variables[i] = {base | t, ((space - 1) & ~((1ULL << log2) - 1)) | kMtrrVariableValid};
        points.push_back(base);
        points.push_back(base + (1ULL << log2));
      }
      for (UINT64 p : points) {
        if (p < kMiB || p >= space) continue;
        UINT64 next = space;
        for (UINT64 q : points)
          if (q > p && q < next) next = q;
        map.Set(p, next, static_cast<UINT32>(mtrr_oracle::ProcessorVariableType(block, vcnt, width, p)));
      }
    }
    const int count = 1 + rng() % 8;
    for (int r = 0; r < count; ++r) {
      const UINT64 first = rng() % units;
      const UINT64 room = units - first;
      const UINT64 span[] = {4, units / 8 + 1, room};
      const UINT64 length = 1 + rng() % (span[rng() % 3] < room ? span[rng() % 3] : room);
      const UINT64 base = lowest + first * grain;
      const UINT64 end = base + (length < room ? length : room) * grain;
      const UINT32 type = kAllTypes[rng() % 5];
      TypeMap wanted = map;
      wanted.Set(base, end, type);
      const MtrrSettings before = block;
      const EFI_STATUS status = MtrrSetRangeInSettings(&block, base, end - base, static_cast<MtrrMemoryType>(type));
      const std::string what = "seed " + std::to_string(seed) + " request " + std::to_string(r);
      ++requests;
      if (status == EFI_OUT_OF_RESOURCES) {
        ++refused;
        ASSERT_EQ(0, std::memcmp(&before, &block, sizeof(block))) << what;
      } else {
        ASSERT_EQ(EFI_SUCCESS, status) << what;
        map = wanted;
        ASSERT_EQ("", mtrr_oracle::CompareVariable(block, vcnt, width, map, kMiB)) << what << " " << map.Describe();
        for (UINT64 a = 0; a < kMiB; a += 0x1000) {
          ASSERT_EQ(map.At(a), mtrr_oracle::ProcessorFixedType(block, a)) << what;
        }
        ASSERT_LE(mtrr_oracle::ValidRegisterCount(block, vcnt), static_cast<int>(vcnt)) << what;
        calculated = calculated || std::memcmp(before.variables, block.variables, sizeof(block.variables)) != 0;
        // Registers left from the starting set that no request has changed yet were not
        // chosen by the calculator: a request its registers already give keeps them.
        if (!calculated) continue;
      }
      tally.Check(block, status, wanted, defaultType, width, vcnt, what);
    }
    ASSERT_TRUE(cpu.Violations().empty());
  }
  std::cout << "[ oracle   ] " << tally.minimal << " of " << tally.compared << " results met the exhaustive minimum ("
            << requests << " requests, " << refused << " refused)\n";
  ::testing::Test::RecordProperty("met_minimum", tally.minimal);
  ::testing::Test::RecordProperty("compared", tally.compared);
  for (const std::string& miss : tally.misses) ADD_FAILURE() << miss;
  EXPECT_EQ(tally.compared, tally.minimal);
}

}  // namespace
