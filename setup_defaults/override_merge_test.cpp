// Setup-default overrides: which sets a board takes, what the merge makes of them, what
// is published through the configuration values, and the package power value.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "setup_defaults/located_protocols.h"
#include "setup_defaults/override_select.h"
#include "setup_defaults/override_sets.h"
#include "sim/testing/host_harness.h"
#include "support/frame/driver_frame.h"

namespace {

struct Item {
  UINT64 width, offset, value;
  bool operator==(const Item&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Item& i) {
  return o << "(" << i.width << ", " << i.offset << ", 0x" << std::hex << i.value << std::dec << ")";
}

struct Row {
  std::u16string name;
  std::vector<Item> items;
  bool hasItems = false;  // a non-null item array
};

std::vector<Item> Items(const SetupOverrideItem* items, UINT64 count) {
  std::vector<Item> out;
  for (UINT64 i = 0; i < count; ++i) out.push_back({items[i].width, items[i].offset, items[i].value});
  return out;
}

// The items of a constant set's row for `variable`.
std::vector<Item> SetItems(const OverrideSet& set, const SetupVariableName& variable) {
  for (UINTN i = 0; i < set.count; ++i)
    if (&set.rows[i].variable == &variable) return Items(set.rows[i].items, set.rows[i].count);
  ADD_FAILURE() << "no such row";
  return {};
}

std::vector<Row> ListRows(const SetupOverrideList& list) {
  std::vector<Row> rows;
  for (UINTN r = 0; r < list.count; ++r) {
    const SetupOverrideRow& row = list.rows[r];
    rows.push_back({std::u16string(reinterpret_cast<const char16_t*>(row.name)), Items(row.items, row.count),
                    row.items != nullptr});
  }
  return rows;
}

// `items` with the value of every item at (width, offset) replaced.
std::vector<Item> With(std::vector<Item> items, const std::vector<Item>& changes) {
  for (const Item& c : changes)
    for (Item& i : items)
      if (i.width == c.width && i.offset == c.offset) i.value = c.value;
  return items;
}

std::vector<Item> Concat(std::vector<Item> a, const std::vector<Item>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string Letters(const OverrideSet* const* sets, UINTN n) {
  const std::pair<const OverrideSet*, char> names[] = {
      {&kOverrideSetA, 'A'}, {&kOverrideSetB, 'B'}, {&kOverrideSetC, 'C'}, {&kOverrideSetD, 'D'}, {&kOverrideSetE, 'E'},
      {&kOverrideSetF, 'F'}, {&kOverrideSetG, 'G'}, {&kOverrideSetH, 'H'}, {&kOverrideSetI, 'I'}, {&kOverrideSetJ, 'J'},
      {&kOverrideSetK, 'K'}, {&kOverrideSetL, 'L'}, {&kOverrideSetM, 'M'}, {&kOverrideSetN, 'N'}, {&kOverrideSetO, 'O'},
      {&kOverrideSetP, 'P'}, {&kOverrideSetQ, 'Q'}, {&kOverrideSetR, 'R'}, {&kOverrideSetS, 'S'}, {&kOverrideSetT, 'T'},
      {&kOverrideSetU, 'U'}};
  std::string s;
  for (UINTN i = 0; i < n; ++i)
    for (const auto& [set, letter] : names)
      if (sets[i] == set) s += letter;
  return s;
}

OverrideInputs Inputs(UINT16 id, bool t411 = false, UINT8 t257 = 0, UINT8 fc = 0, UINT16 tdp = 12500) {
  return OverrideInputs{id, t411, t257, fc, tdp};
}

TEST(OverrideSelection, SetsByBoardTypeIdentifierAndSwitches) {
  struct Case {
    UINT8 type;
    OverrideInputs in;
    const char* sets;
  };
  const Case cases[] = {
      {1, Inputs(0x10), "A"},
      {1, Inputs(0x30), "B"},
      {1, Inputs(0x35), "B"},
      {1, Inputs(0x33), "C"},
      {1, Inputs(0x2F), "DE"},
      {1, Inputs(0x3A), "D"},
      {1, Inputs(0x3E), "F"},
      {1, Inputs(0x10, true), "AG"},
      {1, Inputs(0x31, false, 0, 4), "BH"},
      {1, Inputs(0x38, false, 0, 4), "AH"},
      {1, Inputs(0x10, false, 0, 4), "AI"},
      {1, Inputs(0x10, false, 0, 0, 15000), "A"},
      {1, Inputs(0x10, false, 0, 0, 12499), "AJ"},
      {1, Inputs(0x36), "AK"},
      {1, Inputs(0x10, false, 2), "AL"},
      {1, Inputs(0x2F, true, 2, 4, 1), "DEGIJL"},
      {5, Inputs(0x10), "M"},
      {5, Inputs(0x21), "NP"},
      {5, Inputs(0x23), "MQ"},
      {5, Inputs(0x2A), "O"},
      {5, Inputs(0x2D), "NR"},
      {5, Inputs(0x39), "MS"},
      {5, Inputs(0x3D), "N"},
      {5, Inputs(0x10, true, 2, 4), "MH"},  // 411 and 257 do not matter for type 5
      {5, Inputs(0x10, false, 0, 0, 100), "MT"},
      {5, Inputs(0x37), "MU"},
      {3, Inputs(0x10), ""},
  };
  for (const Case& c : cases) {
    const OverrideSet* sets[8] = {};
    const UINTN n = OverrideSetsChoose(c.type, c.in, sets);
    EXPECT_EQ(c.sets, Letters(sets, n)) << "type " << int(c.type) << " id 0x" << std::hex << c.in.boardId;
  }
}

class OverrideMerge : public ::testing::Test {
 protected:
  OverrideMerge() : h_(sim::testing::BoardWith("{}")) {}
  ~OverrideMerge() override { OverrideListFree(&list_); }

  std::vector<Row> Merge(std::initializer_list<const OverrideSet*> sets) {
    OverrideListFree(&list_);
    for (const OverrideSet* s : sets) OverrideListMerge(&list_, *s);
    return ListRows(list_);
  }

  sim::testing::HostHarness h_;
  SetupOverrideList list_{nullptr, 0};
};

void ExpectRows(const std::vector<Row>& got, const std::vector<std::pair<std::u16string, std::vector<Item>>>& want,
                const char* what) {
  ASSERT_EQ(want.size(), got.size()) << what;
  for (std::size_t r = 0; r < want.size(); ++r) {
    EXPECT_EQ(want[r].first, got[r].name) << what << " row " << r;
    ASSERT_EQ(want[r].second.size(), got[r].items.size())
        << what << " row " << std::string(got[r].name.begin(), got[r].name.end());
    for (std::size_t i = 0; i < want[r].second.size(); ++i)
      EXPECT_EQ(want[r].second[i], got[r].items[i])
          << what << " row " << std::string(got[r].name.begin(), got[r].name.end()) << " item " << i;
  }
}

TEST_F(OverrideMerge, TheEdgeCasesItemByItem) {
  // Type 1, identifier 0x2F: D, then E. E's items all match D's: D keeps its counts.
  ExpectRows(Merge({&kOverrideSetD, &kOverrideSetE}),
             {{u"Setup", With(SetItems(kOverrideSetD, kSetup), {{1, 1960, 0}})},
              {u"SaSetup", {{1, 177, 4}}},
              {u"CpuSetup", {{1, 441, 1}, {1, 442, 1}, {1, 443, 1}}},
              {u"PchSetup", With(SetItems(kOverrideSetD, kPchSetup), {{1, 615, 0}, {1, 1924, 1}, {1, 1925, 1}})},
              {u"MeSetup", {}}},
             "D+E");
  EXPECT_EQ(45u, ListRows(list_)[0].items.size());

  // Type 5, identifier 0x39: M, then S. S's (1, 2145, 0) sets M's item; its eleven other
  // "Setup" items and both "PchSetup" items are appended in order.
  const std::vector<Item> sRest = {{1, 1946, 1},     {1, 1792, 1},    {1, 2462, 1},     {1, 1959, 1},
                                   {1, 1966, 2},     {1, 1968, 0x6A}, {2, 1970, 0x2E1}, {1, 1976, 0x1A},
                                   {2, 1978, 0x4A0}, {1, 1982, 0x1C}, {4, 2465, 1}};
  ExpectRows(Merge({&kOverrideSetM, &kOverrideSetS}),
             {{u"Setup", Concat(With(SetItems(kOverrideSetM, kSetup), {{1, 2145, 0}}), sRest)},
              {u"SaSetup", SetItems(kOverrideSetM, kSaSetup)},
              {u"PchSetup", Concat(SetItems(kOverrideSetM, kPchSetup), {{1, 711, 0}, {1, 599, 1}})},
              {u"MeSetup", {}}},
             "M+S");
  EXPECT_EQ(49u, ListRows(list_)[0].items.size());
  EXPECT_EQ(15u, ListRows(list_)[2].items.size());

  // Type 5, identifier 0x37: U's "SiSetup" row is appended; its "PchSetup" item joins M's.
  ExpectRows(Merge({&kOverrideSetM, &kOverrideSetU}),
             {{u"Setup", SetItems(kOverrideSetM, kSetup)},
              {u"SaSetup", SetItems(kOverrideSetM, kSaSetup)},
              {u"PchSetup", Concat(SetItems(kOverrideSetM, kPchSetup), {{1, 1729, 0}})},
              {u"MeSetup", {}},
              {u"SiSetup", {{1, 1, 2}}}},
             "M+U");

  // Type 1, identifier 0x31 with host-bridge byte 4: B, then H. B's "CpuSetup" row has no
  // items and takes H's array; H's "SaSetup" item is new and appended.
  ExpectRows(Merge({&kOverrideSetB, &kOverrideSetH}),
             {{u"Setup", SetItems(kOverrideSetB, kSetup)},
              {u"SaSetup", {{1, 177, 2}, {1, 125, 0}}},
              {u"CpuSetup", {{5, 441, 1}}},
              {u"PchSetup", SetItems(kOverrideSetB, kPchSetup)},
              {u"MeSetup", {}}},
             "B+H");
}

// Every merge rule on two small sets, against tables written here.
TEST_F(OverrideMerge, TheMergeRulesOnSmallSets) {
  const SetupOverrideItem x0[] = {{1, 10, 1}, {1, 10, 1}, {2, 20, 2}};
  const SetupOverrideItem x3[] = {{1, 5, 5}};
  const OverrideSetRow x[] = {{kSetup, x0, 3}, {kSaSetup, nullptr, 0}, {kPchSetup, x3, 1}};
  const SetupOverrideItem y0[] = {{1, 7, 7}};
  const SetupOverrideItem y1[] = {{1, 10, 9}, {4, 30, 3}, {4, 30, 4}, {1, 10, 6}};
  const SetupOverrideItem y2[] = {{1, 1, 2}};
  const OverrideSetRow y[] = {
      {kSaSetup, y0, 1}, {kSetup, y1, 4}, {kSiSetup, y2, 1}, {kCpuSetup, nullptr, 0}, {kMeSetup, y0, 0}};

  OverrideListMerge(&list_, OverrideSet{x, 3});
  // Into the empty list: a copy of every row, the row without items included.
  ExpectRows(ListRows(list_),
             {{u"Setup", {{1, 10, 1}, {1, 10, 1}, {2, 20, 2}}}, {u"SaSetup", {}}, {u"PchSetup", {{1, 5, 5}}}},
             "first set");
  EXPECT_FALSE(ListRows(list_)[1].hasItems);

  OverrideListMerge(&list_, OverrideSet{y, 5});
  // "Setup": (1, 10) matches both earlier copies, which take its value, the later 6 over
  // the 9; the two (4, 30) items match nothing the row had before and are both appended.
  // "SaSetup" had no items and takes the set's. "SiSetup" is new and appended; "CpuSetup"
  // and "MeSetup" have no items to add and are not.
  ExpectRows(ListRows(list_),
             {{u"Setup", {{1, 10, 6}, {1, 10, 6}, {2, 20, 2}, {4, 30, 3}, {4, 30, 4}}},
              {u"SaSetup", {{1, 7, 7}}},
              {u"PchSetup", {{1, 5, 5}}},
              {u"SiSetup", {{1, 1, 2}}}},
             "second set");
}

TEST_F(OverrideMerge, RepeatedItemsStayAndALaterMatchSetsThemAll) {
  std::vector<Row> rows = Merge({&kOverrideSetA});
  const auto copies = [](const std::vector<Item>& items) {
    return std::count(items.begin(), items.end(), Item{1, 114, 0});
  };
  EXPECT_EQ(3, copies(rows[0].items));
  EXPECT_EQ(38u, rows[0].items.size());

  const SetupOverrideItem later[] = {{1, 114, 7}, {2, 114, 5}};
  const OverrideSetRow laterRows[] = {{kSetup, later, 2}};
  OverrideListMerge(&list_, OverrideSet{laterRows, 1});
  rows = ListRows(list_);
  // The three copies take 7 and count as one match; the 2-byte item at 114 is another field.
  EXPECT_EQ(39u, rows[0].items.size());
  EXPECT_EQ(3, std::count(rows[0].items.begin(), rows[0].items.end(), Item{1, 114, 7}));
  EXPECT_EQ((Item{2, 114, 5}), rows[0].items.back());
}

TEST_F(OverrideMerge, AFailedAllocationStopsTheMergeAndLeaksNothing) {
  // Every allocation position of a two-set merge, publish and free.
  const auto pool = [&] {
    std::size_t n = 0;
    for (const sim::AllocationInfo& a : h_.core().Outstanding("host"))
      if (a.kind == sim::AllocationInfo::Kind::kPool) ++n;
    return n;
  };
  for (std::uint64_t fail = 0; fail < 40; ++fail) {
    const std::size_t before = pool();
    h_.core().FailAllocationsAfter(fail, 1);
    OverrideListMerge(&list_, kOverrideSetM);
    OverrideListMerge(&list_, kOverrideSetS);
    h_.core().StopFailingAllocations();
    // Whatever was merged is a consistent list: every row has a name and its items.
    for (const Row& r : ListRows(list_)) EXPECT_FALSE(r.name.empty()) << fail;
    OverrideListFree(&list_);
    EXPECT_EQ(before, pool()) << "allocation " << fail;
    EXPECT_EQ(0u, h_.core().BadFrees()) << fail;
  }
}

// Publication stops at the allocation that fails; the pairs set before it stay.
TEST_F(OverrideMerge, AFailedPublicationKeepsTheArraysAlreadySet) {
  SetupDefaultsProtocolsForget();
  Merge({&kOverrideSetD, &kOverrideSetE});  // four rows with items, then "MeSetup" without
  const std::vector<std::uint64_t> pairs = {613, 614, 611, 612, 599, 600, 606, 607};
  for (std::uint64_t fail = 0; fail <= 4; ++fail) {
    h_.pcd()->ClearWrites();
    h_.core().FailAllocationsAfter(fail, 1);
    const EFI_STATUS status = OverrideListPublish(&list_);
    h_.core().StopFailingAllocations();
    EXPECT_EQ(fail < 4 ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS, status) << fail;
    std::vector<std::uint64_t> written;
    for (const sim::PcdWrite& w : h_.pcd()->Writes()) written.push_back(w.token);
    EXPECT_EQ(std::vector<std::uint64_t>(pairs.begin(), pairs.begin() + 2 * fail), written) << fail;
  }
}

// Publication on a board: the arrays read back through the configuration values.
std::vector<Item> Published(sim::PcdDatabase& db, UINTN addressToken, UINTN countToken) {
  const auto address = db.Value(addressToken);
  const auto count = db.Value(countToken);
  if (!address || !count || *address == 0) return {};
  return Items(reinterpret_cast<const SetupOverrideItem*>(*address), *count);
}

TEST(OverridePublish, ArraysReadBackThroughTheConfigurationValues) {
  struct Case {
    const char* what;
    UINT8 type;
    UINT16 id;
    std::vector<Item> setup, sa, cpu, pch;  // expected published arrays ("MeSetup" has none)
  };
  const Case cases[] = {
      {"type 1, 0x2F",
       1,
       0x2F,
       With(SetItems(kOverrideSetD, kSetup), {{1, 1960, 0}}),
       {{1, 177, 4}},
       {{1, 441, 1}, {1, 442, 1}, {1, 443, 1}},
       With(SetItems(kOverrideSetD, kPchSetup), {{1, 615, 0}, {1, 1924, 1}, {1, 1925, 1}})},
      {"type 1, 0x36 (SiSetup not published)",
       1,
       0x36,
       SetItems(kOverrideSetA, kSetup),
       SetItems(kOverrideSetA, kSaSetup),
       {},
       SetItems(kOverrideSetA, kPchSetup)},
      {"type 5, 0x37",
       5,
       0x37,
       SetItems(kOverrideSetM, kSetup),
       SetItems(kOverrideSetM, kSaSetup),
       {},
       Concat(SetItems(kOverrideSetM, kPchSetup), {{1, 1729, 0}})},
  };
  for (const Case& c : cases) {
    sim::testing::HostHarness h(sim::testing::BoardWith("{}"));
    SetupDefaultsProtocolsForget();
    sim::PcdDatabase& db = *h.pcd();
    db.Set(false, nullptr, 31, sim::PcdType::kUint16, c.id, "test");
    db.Set(false, nullptr, 257, sim::PcdType::kUint8, 0, "test");  // not L
    db.Set(false, nullptr, 411, sim::PcdType::kBool, 0, "test");   // not G
    h.machine().SetMsr(0, 0x614, 0x3E8);                           // 125 W: neither J nor T
    h.machine().SetMsr(0, 0x606, 3);
    db.ClearWrites();
    SetupOverridesPublish(c.type);
    EXPECT_EQ(c.setup, Published(db, 613, 614)) << c.what;
    EXPECT_EQ(c.sa, Published(db, 611, 612)) << c.what;
    EXPECT_EQ(c.cpu, Published(db, 599, 600)) << c.what;
    EXPECT_EQ(c.pch, Published(db, 606, 607)) << c.what;
    // Only the tokens of variables with items were written, each pair once.
    std::vector<std::uint64_t> written;
    for (const sim::PcdWrite& w : db.Writes()) written.push_back(w.token);
    std::vector<std::uint64_t> expected = {613, 614, 611, 612};
    if (!c.cpu.empty()) expected.insert(expected.end(), {599, 600});
    expected.insert(expected.end(), {606, 607});
    EXPECT_EQ(expected, written) << c.what;
  }
}

TEST(PackageTdp, HundredthsOfAWattFromTheTwoRegisters) {
  struct Case {
    UINT64 limit, unit;
    UINT16 expected;
  };
  const Case cases[] = {
      {0x3E8, 3, 12500},           // 1000 / 8 = 125 W
      {0x4B0, 3, 15000},           // 1200 / 8
      {0x3E9, 3, 12512},           // 125.125 W: the remainder in hundredths, truncated
      {0x8000 | 0x3E8, 3, 12500},  // bit 15 is not part of the limit
      {0x2D, 0, 4500},             // unit 0: divisor 1
      {0x64, 7, 78},               // divisor 128
      {0x64, 8, 10000},            // divisor 256 does not fit 8 bits: 1
      {0x64, 15, 10000},
  };
  for (const Case& c : cases) {
    sim::testing::HostHarness h(sim::testing::BoardWith("{}"));
    h.machine().SetMsr(0, 0x614, c.limit);
    h.machine().SetMsr(0, 0x606, c.unit);
    EXPECT_EQ(c.expected, PackageTdpHundredths()) << std::hex << c.limit << " unit " << c.unit;
  }
}

}  // namespace
