/*
 * Tests the range list in three ways: a table of lays checked for status and resulting entries, a
 * seeded random run compared with the oracle's plain type map, and Init's argument checks followed
 * by lays into a one-entry list. Entries flattens a list into [base, end) triples and Text renders
 * them as a string, so a failed comparison prints both lists in full.
 */
#include "platform_services/mtrr_range_list.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "platform_services/mtrr_test_oracle.h"

namespace {

using mtrr_oracle::kUC;
using mtrr_oracle::kWB;
using mtrr_oracle::kWC;
using mtrr_oracle::kWT;

struct Entry {
  UINT64 base, end;
  UINT32 type;
  bool operator==(const Entry&) const = default;
};

std::vector<Entry> Entries(const MtrrRangeList& list) {
  std::vector<Entry> out;
  for (UINT32 i = 0; i < list.count; ++i) {
    out.push_back({list.entries[i].base, MtrrRangeEnd(list.entries[i]), list.entries[i].type});
  }
  return out;
}

std::string Text(const std::vector<Entry>& entries) {
  std::string out;
  for (const Entry& e : entries) {
    out += "[" + std::to_string(e.base) + "," + std::to_string(e.end) + ")=" + std::to_string(e.type) + " ";
  }
  return out;
}

// Builds a list from consecutive entries starting at 0.
void Build(MtrrRangeList* list, MtrrRange* storage, UINT32 capacity, const std::vector<Entry>& entries) {
  list->entries = storage;
  list->capacity = capacity;
  list->count = static_cast<UINT32>(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    storage[i] = {entries[i].base, entries[i].end - entries[i].base, entries[i].type};
  }
}

TEST(MtrrRangeListLay, Cases) {
  struct Case {
    const char* name;
    std::vector<Entry> before;
    UINT32 capacity;
    UINT64 base, length;
    UINT32 type;
    EFI_STATUS status;
    std::vector<Entry> after;  // empty: unchanged
  };
  const std::vector<Entry> three = {{0, 10, kWB}, {10, 20, kUC}, {20, 30, kWB}};
  // In the capacity-4 case, [2,5) UC falls inside [0,10) WB and keeps both a head and a tail: 3
  // entries are added and 1 is removed, which gives 5 > 4.
  const Case cases[] = {
      {"inside an entry of the same type", three, 8, 12, 5, kUC, EFI_ALREADY_STARTED, {}},
      {"whole entry of the same type", three, 8, 10, 10, kUC, EFI_ALREADY_STARTED, {}},
      {"split in the middle",
       {{0, 100, kWB}},
       8,
       10,
       10,
       kUC,
       EFI_SUCCESS,
       {{0, 10, kWB}, {10, 20, kUC}, {20, 100, kWB}}},
      {"replacing an entry joins both neighbours", three, 8, 10, 10, kWB, EFI_SUCCESS, {{0, 30, kWB}}},
      {"start at an entry start joins the entry before",
       three,
       8,
       10,
       5,
       kWB,
       EFI_SUCCESS,
       {{0, 15, kWB}, {15, 20, kUC}, {20, 30, kWB}}},
      {"end at an entry end joins the entry after",
       three,
       8,
       15,
       5,
       kWB,
       EFI_SUCCESS,
       {{0, 10, kWB}, {10, 15, kUC}, {15, 30, kWB}}},
      {"start inside an entry of the same type extends it",
       three,
       8,
       5,
       10,
       kWB,
       EFI_SUCCESS,
       {{0, 15, kWB}, {15, 20, kUC}, {20, 30, kWB}}},
      {"across several entries, ends inside one",
       three,
       8,
       5,
       20,
       kWC,
       EFI_SUCCESS,
       {{0, 5, kWB}, {5, 25, kWC}, {25, 30, kWB}}},
      {"the whole space", three, 8, 0, 30, kWT, EFI_SUCCESS, {{0, 30, kWT}}},
      {"ending exactly at the end",
       three,
       8,
       25,
       5,
       kUC,
       EFI_SUCCESS,
       {{0, 10, kWB}, {10, 20, kUC}, {20, 25, kWB}, {25, 30, kUC}}},
      {"a result that just fits",
       {{0, 100, kWB}},
       3,
       10,
       10,
       kUC,
       EFI_SUCCESS,
       {{0, 10, kWB}, {10, 20, kUC}, {20, 100, kWB}}},
      {"a result one entry too long", three, 4, 2, 3, kUC, EFI_OUT_OF_RESOURCES, {}},
      {"length 0", three, 8, 5, 0, kUC, EFI_INVALID_PARAMETER, {}},
      {"past the end", three, 8, 25, 6, kUC, EFI_INVALID_PARAMETER, {}},
      {"starting at the end", three, 8, 30, 1, kUC, EFI_INVALID_PARAMETER, {}},
  };
  for (const Case& c : cases) {
    // Every case uses eight slots of storage but reports its own capacity, so no case may ask for
    // more than 8.
    MtrrRange storage[8];
    MtrrRangeList list;
    Build(&list, storage, c.capacity, c.before);
    EXPECT_EQ(c.status, MtrrRangeListLay(&list, c.base, c.length, c.type)) << c.name;
    // Compared as text so a mismatch shows every entry. A failed lay must leave `before` exactly
    // as it was.
    const std::vector<Entry>& expected = c.after.empty() ? c.before : c.after;
    EXPECT_EQ(Text(expected), Text(Entries(list))) << c.name;
  }
}

// Random lays against the plain map: the list must describe the same map and stay
// canonical (no two neighbours of one type).
TEST(MtrrRangeListLay, AgreesWithAPlainMapAndStaysCanonical) {
  constexpr UINT64 kEnd = 1 << 12;
  // The fixed seed makes every run draw the same lays over a 4096-byte space.
  std::mt19937_64 rng(7);
  for (int round = 0; round < 200; ++round) {
    MtrrRange storage[66];
    MtrrRangeList list;
    ASSERT_EQ(EFI_SUCCESS, MtrrRangeListInit(&list, storage, 66, kEnd, kUC));
    mtrr_oracle::TypeMap map(kEnd, kUC);
    // Each lay replaces at least one entry and adds at most three, so it grows the list by at most
    // two: 1 + 30 * 2 = 61 fits in 66.
    for (int step = 0; step < 30; ++step) {  // at most 61 entries: never full
      const UINT64 base = rng() % kEnd;
      // The length lies in [1, kEnd - base], so every lay is non-empty and stays inside the space.
      const UINT64 length = 1 + rng() % (kEnd - base);
      const UINT32 type = mtrr_oracle::kAllTypes[rng() % 5];
      const EFI_STATUS status = MtrrRangeListLay(&list, base, length, type);
      // The lay must report EFI_ALREADY_STARTED exactly when the oracle, before it is updated,
      // finds only `type` in the range.
      const bool unchanged = map.TypesIn(base, base + length) == (1u << type);
      ASSERT_EQ(unchanged ? EFI_ALREADY_STARTED : EFI_SUCCESS, status);
      map.Set(base, base + length, type);
      std::vector<Entry> expected;
      // Each run start in the map becomes one expected entry that ends at the next start; the last
      // ends at kEnd.
      const std::vector<UINT64> starts = map.Starts();
      for (size_t i = 0; i < starts.size(); ++i) {
        expected.push_back({starts[i], i + 1 < starts.size() ? starts[i + 1] : kEnd, map.At(starts[i])});
      }
      ASSERT_EQ(Text(expected), Text(Entries(list)));
    }
  }
}

// With capacity 1, splitting [0,100) WB at [10,20) needs three entries and fails. Laying the whole
// space as UC replaces the single entry in place (one added, one removed), so the count stays 1.
TEST(MtrrRangeListInit, RejectsEmptyStorageAndSpace) {
  MtrrRange storage[1];
  MtrrRangeList list;
  EXPECT_EQ(EFI_INVALID_PARAMETER, MtrrRangeListInit(&list, storage, 0, 100, kUC));
  EXPECT_EQ(EFI_INVALID_PARAMETER, MtrrRangeListInit(&list, storage, 1, 0, kUC));
  EXPECT_EQ(EFI_INVALID_PARAMETER, MtrrRangeListInit(&list, nullptr, 1, 100, kUC));
  ASSERT_EQ(EFI_SUCCESS, MtrrRangeListInit(&list, storage, 1, 100, kWB));
  EXPECT_EQ(EFI_OUT_OF_RESOURCES, MtrrRangeListLay(&list, 10, 10, kUC));
  EXPECT_EQ(EFI_ALREADY_STARTED, MtrrRangeListLay(&list, 0, 100, kWB));
  EXPECT_EQ(EFI_SUCCESS, MtrrRangeListLay(&list, 0, 100, kUC));
  EXPECT_EQ(1u, list.count);
  EXPECT_EQ(kUC, list.entries[0].type);
}

}  // namespace
