/*
 * Drives the path search through table bodies made with the amltest builders and through one
 * compiled fixture. The cases check which names the tree holds and which it leaves out, the error
 * statuses, the nesting bound, the release of a deep tree, and each allocation failure. The
 * fixture records the outstanding host pool blocks in SetUp and compares them in TearDown, so
 * every case also proves that its trees and converted paths were freed.
 */
#include "acpi_table_manager/aml/aml_path_tree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "acpi_table_manager/aml/aml_builder.h"
#include "acpi_table_manager/aml/aml_test_files.h"
#include "sim/board/default_board.h"
#include "sim/testing/host_harness.h"

namespace {

using namespace amltest;

// A simulated board for the pool, and a check that every search released its tree.
class PathSearch : public testing::Test {
 protected:
  void SetUp() override { before_ = h_.core().Outstanding("host").size(); }
  void TearDown() override { EXPECT_EQ(before_, h_.core().Outstanding("host").size()) << "a tree was not freed"; }

  // The name an object defines, as its NameString bytes.
  static std::string DefinedName(const AmlObject& o) {
    // Returns the NameString bytes exactly as the object encodes them, prefixes included, so a
    // multi-segment or parent-prefixed name is compared in its raw AML form.
    AmlObjectLayout layout{};
    EXPECT_EQ(EFI_SUCCESS, AmlObjectScan(o.start, o.size, &layout));
    return layout.name == nullptr ? "" : std::string(reinterpret_cast<const char*>(layout.name), layout.nameSize);
  }

  sim::testing::HostHarness h_{sim::DefaultBoard()};
  std::size_t before_ = 0;
};

TEST_F(PathSearch, DevicesUnderAScopeOfACompiledTable) {
  // The search runs on the body after the table header, as a table handle would give it.
  const Bytes table = ReadBinary(FixturePath("find_path_edges", ".aml"));
  ASSERT_GT(table.size(), kHeaderSize);
  const UINT8* body = table.data() + kHeaderSize;
  const UINTN size = table.size() - kHeaderSize;

  AmlPathResult lpcb{}, lower{}, scope{}, root{}, pci0{}, inIf{};
  ASSERT_EQ(EFI_SUCCESS, AmlFindPathInTable(body, size, "\\_SB.PCI0.LPCB", &lpcb));
  ASSERT_NE(nullptr, lpcb.object.start);
  EXPECT_STREQ("DeviceOp", AmlOpcodeName(lpcb.object.row));
  EXPECT_EQ("LPCB", DefinedName(lpcb.object));

  // A lowercase path reaches the very same object, with the same start and size.
  ASSERT_EQ(EFI_SUCCESS, AmlFindPathInTable(body, size, "\\_sb.pci0.lpcb", &lower));
  EXPECT_EQ(lpcb.object.start, lower.object.start);
  EXPECT_EQ(lpcb.object.size, lower.object.size);

  ASSERT_EQ(EFI_SUCCESS, AmlFindPathInTable(body, size, "\\_SB", &scope));
  EXPECT_EQ(nullptr, scope.object.start) << "a Scope is only a placeholder";
  EXPECT_FALSE(scope.wholeTable);
  ASSERT_EQ(EFI_SUCCESS, AmlFindPathInTable(body, size, "\\", &root));
  EXPECT_TRUE(root.wholeTable);
  // The fixture declares ABCD inside an If body, which the tree does not enter.
  ASSERT_EQ(EFI_SUCCESS, AmlFindPathInTable(body, size, "\\_SB.ABCD", &inIf));
  EXPECT_EQ(nullptr, inIf.object.start) << "names inside an If body are not found";
  AmlPathResult unused{};
  // A five-character segment does not convert, so the search fails instead of reporting "not
  // found".
  EXPECT_EQ(EFI_INVALID_PARAMETER, AmlFindPathInTable(body, size, "\\_SB.PCI0.LPCB5", &unused));

  // From the object PCI0: LPCB is its child; ^LPCB climbs to the tree's root, whose only
  // child is PCI0.
  ASSERT_EQ(EFI_SUCCESS, AmlFindPathInTable(body, size, "\\_SB.PCI0", &pci0));
  ASSERT_NE(nullptr, pci0.object.start);
  AmlPathResult child{}, up{}, adr{};
  ASSERT_EQ(EFI_SUCCESS, AmlFindPathInObject(pci0.object, "LPCB", &child));
  EXPECT_EQ(lpcb.object.start, child.object.start);
  // From PCI0's node, ^ climbs to the tree's root, and the root has no child named LPCB.
  ASSERT_EQ(EFI_SUCCESS, AmlFindPathInObject(pci0.object, "^LPCB", &up));
  EXPECT_EQ(nullptr, up.object.start);
  ASSERT_EQ(EFI_SUCCESS, AmlFindPathInObject(pci0.object, "_ADR", &adr));
  ASSERT_NE(nullptr, adr.object.start);
  // PCI0's _ADR is defined before LPCB, so an earlier start shows that PCI0's own definition was
  // found.
  EXPECT_LT(adr.object.start, lpcb.object.start) << "PCI0's own _ADR, not LPCB's";
  // A trailing dot leaves an empty segment, which does not convert.
  EXPECT_EQ(EFI_INVALID_PARAMETER, AmlFindPathInObject(pci0.object, "LP.", &up));
}

TEST_F(PathSearch, WhatTheTreeHoldsAndWhatItLeavesOut) {
  const Bytes device0 = Device("DEV0", Name("AAAA", {0x01}));
  struct Case {
    const char* what;
    Bytes body;
    const char* path;
    const char* opcode;  // null: not found
    const char* name;    // the defining name of the object found
  };
  // The first two cases share one body in which DEV0 is defined twice. The path finds the first
  // definition, and the second definition's BBBB is dropped along with it.
  const Case cases[] = {
      {"first of two definitions", Scope("\\_SB", Cat({device0, Device("DEV0", Name("BBBB", {0x01}))})), "\\_SB.DEV0",
       "DeviceOp", "DEV0"},
      {"a redefinition is left out with its body", Scope("\\_SB", Cat({device0, Device("DEV0", Name("BBBB", {0x01}))})),
       "\\_SB.DEV0.BBBB", nullptr, nullptr},
      {"a Scope reopens a defined name", Scope("\\_SB", Cat({device0, Scope("DEV0", Name("CCCC", {0x00}))})),
       "\\_SB.DEV0.CCCC", "NameOp", "CCCC"},
      {"names after a bare NameString in a body are not walked",
       Device("DEV0", Cat({Name("BFOR", {0x01}), NameString("MTH0"), Name("AFTR", {0x01})})), "\\DEV0.AFTR", nullptr,
       nullptr},
      {"names before it are", Device("DEV0", Cat({Name("BFOR", {0x01}), NameString("MTH0")})), "\\DEV0.BFOR", "NameOp",
       "BFOR"},
      {"an unknown opcode ends the walk quietly", Device("DEV0", Cat({Name("BFOR", {0x01}), {0x16}})), "\\DEV0.BFOR",
       "NameOp", "BFOR"},
      {"names inside a method body", Method("MTH0", 0, Cat({{0x70, 0x01, 0x60}, Name("LOCL", {0x01})})), "\\MTH0.LOCL",
       "NameOp", "LOCL"},
      {"a While body is not entered", Method("MTH0", 0, While({0x00}, Name("INWH", {0x01}))), "\\MTH0.INWH", nullptr,
       nullptr},
      {"a Package body is not entered", Name("PKG0", Package(1, Name("INPK", {0x01}))), "\\INPK", nullptr, nullptr},
      {"an Else body is not entered", Method("MTH0", 0, Cat({If({0x00}, {}), Else(Name("INEL", {0x01}))})),
       "\\MTH0.INEL", nullptr, nullptr},
      {"an alias defines its second name", Cat({device0, {0x06}, NameString("\\DEV0"), NameString("ALS0")}), "\\ALS0",
       "AliasOp", "ALS0"},
      {"field units are not names of the tree",
       Pkg({0x5B, 0x81}, Cat({NameString("OPR0"), {0x01}, {'F', 'L', 'D', '0', 0x08}})), "\\FLD0", nullptr, nullptr},
      {"Scope (\\) at the top level", Scope("\\", Name("ROOT", {0x01})), "\\ROOT", "NameOp", "ROOT"},
      {"a multi-segment definition", Name("\\_SB.DEV0.DEEP", {0x01}), "\\_SB.DEV0.DEEP", "NameOp",
       "\\/\x03_SB_DEV0DEEP"},
      {"its intermediate segments are placeholders", Name("\\_SB.DEV0.DEEP", {0x01}), "\\_SB.DEV0", nullptr, nullptr},
      {"a parent prefix in a definition", Scope("\\_SB", Device("DEV0", Name("^UPPR", {0x01}))), "\\_SB.UPPR", "NameOp",
       "^UPPR"},
      {"a relative path from the table resolves from the root", Scope("\\_SB", device0), "_SB.DEV0.AAAA", "NameOp",
       "AAAA"},
      {"found before AML that does not decode", Cat({Name("AAAA", {0x01}), {0x16}}), "\\AAAA", "NameOp", "AAAA"},
  };
  // Every case must succeed. An object that is found must lie entirely inside the body that was
  // searched.
  for (const Case& c : cases) {
    AmlPathResult r{};
    ASSERT_EQ(EFI_SUCCESS, AmlFindPathInTable(c.body.data(), c.body.size(), c.path, &r)) << c.what;
    if (c.opcode == nullptr) {
      EXPECT_EQ(nullptr, r.object.start) << c.what;
      continue;
    }
    ASSERT_NE(nullptr, r.object.start) << c.what;
    EXPECT_STREQ(c.opcode, AmlOpcodeName(r.object.row)) << c.what;
    EXPECT_EQ(c.name, DefinedName(r.object)) << c.what;
    EXPECT_GE(r.object.start, c.body.data());
    EXPECT_LE(r.object.start + r.object.size, c.body.data() + c.body.size());
  }
}

TEST_F(PathSearch, FailuresOfTheSearch) {
  const Bytes undecodable = Cat({Name("AAAA", {0x01}), {0x16}});
  const Bytes unnamed = {0x5B, 0x82, 0x03, 'A', 'B'};  // a Device whose name is cut by its PkgLength
  struct Case {
    const char* what;
    Bytes body;
    const char* path;
  };
  // The first case's path is missing from the first object's tree, so the walk reaches the bytes
  // that do not decode. The second case fails on its only object.
  const Case cases[] = {
      {"AML after the objects searched does not decode", undecodable, "\\BBBB"},
      {"a top-level object that does not decode", unnamed, "\\AB"},
      {"a segment of five characters", Device("DEV0", {}), "\\DEV00"},
      {"an empty segment", Device("DEV0", {}), "\\DEV0..X"},
      {"an empty path", Device("DEV0", {}), ""},
  };
  for (const Case& c : cases) {
    AmlPathResult r{};
    EXPECT_EQ(EFI_INVALID_PARAMETER, AmlFindPathInTable(c.body.data(), c.body.size(), c.path, &r)) << c.what;
    EXPECT_EQ(nullptr, r.object.start) << c.what;
  }
  AmlPathResult r{};
  EXPECT_EQ(EFI_INVALID_PARAMETER, AmlFindPathInTable(undecodable.data(), undecodable.size(), nullptr, &r));
  // A default AmlObject has a null start, which is rejected before any allocation.
  EXPECT_EQ(EFI_INVALID_PARAMETER, AmlFindPathInObject(AmlObject{}, "\\AAAA", &r));
}

// `depth` Devices, each inside the one before; the innermost is D000.
Bytes NestedDevices(std::size_t depth, std::string* path) {
  Bytes inner;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < depth; ++i) {
    char name[5];
    // The modulo keeps each name at four characters, so 3000 Devices reuse D000 to D999.
    std::snprintf(name, sizeof name, "D%03zu", i % 1000);
    // Prepending makes names[0] the outermost Device, which matches the order of the path.
    names.insert(names.begin(), name);
    inner = Device(name, inner);
  }
  *path = "\\";
  // The path is capped at 255 segments because MultiNamePrefix stores its count in one byte.
  for (std::size_t i = 0; i < names.size() && i < 255; ++i) *path += (i ? "." : "") + names[i];
  return inner;
}

TEST_F(PathSearch, ObjectNestingIsBounded) {
  std::string path;
  const Bytes deepest = NestedDevices(kAmlMaxObjectDepth, &path);
  AmlPathResult r{};
  // Exactly kAmlMaxObjectDepth nested Devices are still searched in full, down to the innermost
  // one.
  ASSERT_EQ(EFI_SUCCESS, AmlFindPathInTable(deepest.data(), deepest.size(), path.c_str(), &r));
  ASSERT_NE(nullptr, r.object.start);
  EXPECT_EQ("D000", DefinedName(r.object));

  // One level more, and 3000 levels, both fail as a whole search rather than exhausting the stack.
  for (std::size_t depth : {std::size_t{kAmlMaxObjectDepth} + 1, std::size_t{3000}}) {
    const Bytes tooDeep = NestedDevices(depth, &path);
    EXPECT_EQ(EFI_INVALID_PARAMETER, AmlFindPathInTable(tooDeep.data(), tooDeep.size(), "\\D000", &r)) << depth;
  }
}

TEST_F(PathSearch, DeepTreeFromMultiSegmentNamesIsReleased) {
  // 255 segments in one name and again in a nested Device: a tree far deeper than the
  // objects that built it.
  std::string path = "\\";
  // Builds an absolute path of 255 segments, S100 to S354.
  for (int i = 0; i < 255; ++i) path += (i ? ".S" : "S") + std::to_string(100 + i);
  // The second definition repeats the path relatively inside DEV0, which puts another 255-deep
  // chain under DEV0 in the same tree.
  const Bytes body = Scope("\\", Cat({Name(path, {0x01}), Device("DEV0", Name(path.substr(1), {0x00}))}));
  AmlPathResult r{};
  ASSERT_EQ(EFI_SUCCESS, AmlFindPathInTable(body.data(), body.size(), path.c_str(), &r));
  ASSERT_NE(nullptr, r.object.start);
  EXPECT_EQ(body.data() + 5, r.object.start);  // after ScopeOp, its two-byte PkgLength, '\\' and NullName
}

TEST_F(PathSearch, ExhaustedPoolIsReportedAndLeavesNothingBehind) {
  // A successful search allocates the converted path, the root, and the nodes _SB, PCI0, LPCB and
  // ABCD.
  const Bytes body = Scope("\\_SB", Cat({Device("PCI0", Device("LPCB", {})), Name("ABCD", {0x01})}));
  // Every allocation of a successful search, failed in turn.
  for (std::uint64_t n = 0;; ++n) {
    // Each pass fails the allocation at position n, so n from 0 to 5 must each give
    // EFI_OUT_OF_RESOURCES with an empty result, and TearDown proves that the partial tree was
    // freed.
    h_.core().FailAllocationsAfter(n, 1);
    AmlPathResult r{};
    const EFI_STATUS s = AmlFindPathInTable(body.data(), body.size(), "\\_SB.ABCD", &r);
    h_.core().StopFailingAllocations();
    if (s == EFI_SUCCESS) {
      EXPECT_NE(nullptr, r.object.start);
      EXPECT_EQ(6u, n) << "the path, the root and four nodes";
      break;
    }
    EXPECT_EQ(EFI_OUT_OF_RESOURCES, s) << "allocation " << n;
    EXPECT_EQ(nullptr, r.object.start);
    // Bounds the loop if the search never succeeds.
    ASSERT_LT(n, 100u);
  }
}

TEST_F(PathSearch, NodeWalkClimbsNoHigherThanTheRoot) {
  PathNode* root = PathTreeRootCreate(nullptr);
  ASSERT_NE(nullptr, root);
  PathNode* leaf = nullptr;
  const UINT8 dual[] = {0x2E, 'A', 'A', 'A', 'A', 'B', 'B', 'B', 'B'};
  // A DualNamePrefix path in create mode makes AAAA under the root and BBBB under AAAA, and leaf
  // is BBBB.
  ASSERT_EQ(EFI_SUCCESS, PathNodeFind(dual, sizeof dual, root, root, true, &leaf));
  ASSERT_NE(nullptr, leaf);
  EXPECT_EQ(nullptr, leaf->object) << "created nodes are placeholders";
  ASSERT_NE(nullptr, root->firstChild);
  EXPECT_EQ(0, std::memcmp(root->firstChild->name, "AAAA", 4));

  struct Case {
    std::basic_string<UINT8> path;
    EFI_STATUS status;
    PathNode* expected;
  };
  const auto P = [](const char* s, std::size_t n) {
    return std::basic_string<UINT8>(reinterpret_cast<const UINT8*>(s), n);
  };
  // Each case walks from leaf (BBBB) without creating. Four carets climb through AAAA to the root
  // and then stay there.
  const Case cases[] = {
      {P("^^^^BBBB", 8), EFI_SUCCESS, nullptr},           // up to the root, which has no BBBB
      {P("^^^^AAAA", 8), EFI_SUCCESS, root->firstChild},  // the root stays the top
      {P("^BBBB", 5), EFI_SUCCESS, leaf},
      {P("\\\0", 2), EFI_SUCCESS, root},
      {P("^", 1), EFI_SUCCESS, root->firstChild},
      {P("\\.AAAABBB", 9), EFI_INVALID_PARAMETER, nullptr},  // the second segment is cut by the size
      {P("/", 1), EFI_INVALID_PARAMETER, nullptr},
  };
  for (const Case& c : cases) {
    // found is preset to a non-null value, so each case also shows that the call writes it, null
    // included.
    PathNode* found = root;  // overwritten by every call
    EXPECT_EQ(c.status, PathNodeFind(c.path.data(), c.path.size(), root, leaf, false, &found))
        << testing::PrintToString(c.path);
    EXPECT_EQ(c.expected, found) << testing::PrintToString(c.path);
  }
  // The root and both created nodes are released here, and TearDown checks that.
  PathTreeFree(root);
}

}  // namespace
