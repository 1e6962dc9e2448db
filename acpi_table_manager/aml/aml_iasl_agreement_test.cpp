// Agreement with iasl, which no one here wrote: for every ASL fixture, the names iasl's
// namespace listing holds are found by the path search exactly when the fixture's
// disassembly declares them where the search looks, and child enumeration yields the
// objects the disassembly shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "acpi_table_manager/aml/aml_object_tree.h"
#include "acpi_table_manager/aml/aml_path_tree.h"
#include "acpi_table_manager/aml/aml_test_files.h"
#include "acpi_table_manager/aml/iasl_listing.h"
#include "sim/board/default_board.h"
#include "sim/testing/host_harness.h"

namespace {

using namespace amltest;

// Each fixture stem names three files: .aml, .dsl and .nsp. The list is sorted because directory
// order is unspecified, and sorting keeps the order of the instances stable.
std::vector<std::string> FixtureNames() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(AML_FIXTURE_DIR))
    if (e.path().extension() == ".aml") names.push_back(e.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

class IaslAgreement : public testing::TestWithParam<std::string> {
 protected:
  // A table no longer than its header would leave an empty body, so setup stops there, and it also
  // stops if the .dsl does not parse.
  void SetUp() override {
    table_ = ReadBinary(FixturePath(GetParam(), ".aml"));
    ASSERT_GT(table_.size(), kHeaderSize);
    std::string error;
    ASSERT_TRUE(ParseAsl(ReadText(FixturePath(GetParam(), ".dsl")), &definitionBlock_, &error)) << error;
  }
  // Both tests walk only the bytes after the table header.
  const UINT8* Body() const { return table_.data() + kHeaderSize; }
  UINTN BodySize() const { return table_.size() - kHeaderSize; }

  std::vector<std::uint8_t> table_;
  AslTerm definitionBlock_;
};

TEST_P(IaslAgreement, PathSearchFindsWhatTheNamespaceListingHoldsWhereTheSearchLooks) {
  sim::testing::HostHarness h(sim::DefaultBoard());
  // The count taken before the harness is used; the test must come back to it after every search.
  const std::size_t before = h.core().Outstanding("host").size();

  const std::vector<NamespaceEntry> listing = ReadNamespaceListing(ReadText(FixturePath(GetParam(), ".nsp")));
  ASSERT_FALSE(listing.empty());
  std::map<std::string, AslDeclaration> declared;
  // When two declarations share a path, emplace keeps the first one.
  for (const AslDeclaration& d : AslDeclarations(definitionBlock_)) declared.emplace(d.path, d);
  std::set<std::string> listed;
  for (const NamespaceEntry& e : listing) listed.insert(e.path);

  std::map<std::string, int> notFoundWhy;
  int found = 0;
  // The search must succeed for every listed name. A name declared where the search looks must be
  // found, and any other name must come back with a null start. Names not declared here are
  // counted as iasl's own or as scopes.
  for (const NamespaceEntry& e : listing) {
    const auto d = declared.find(e.path);
    AmlPathResult r{};
    ASSERT_EQ(EFI_SUCCESS, AmlFindPathInTable(Body(), BodySize(), e.path.c_str(), &r)) << e.path;
    if (d != declared.end() && d->second.findable) {
      ASSERT_NE(nullptr, r.object.start) << e.path << " (" << e.type << ", " << d->second.keyword << ")";
      ++found;
      // The object found is the one the declaration names: its opcode and last segment.
      AmlObjectLayout layout{};
      ASSERT_EQ(EFI_SUCCESS, AmlObjectScan(r.object.start, r.object.size, &layout));
      const std::string name(reinterpret_cast<const char*>(layout.name), layout.nameSize);
      // The last four characters of the listed path and the found name must match, so "\_SB_PCI0"
      // must end in "PCI0".
      EXPECT_EQ(e.path.substr(e.path.size() - 4), name.substr(name.size() - 4)) << e.path;
      EXPECT_EQ(AslOpcodeOf(d->second.keyword), AmlOpcodeName(r.object.row)) << e.path;
      // An Alias of a Device is listed as a Device, but what the search finds is the AliasOp.
      if (e.type == "Device" && d->second.keyword != "Alias") EXPECT_STREQ("DeviceOp", AmlOpcodeName(r.object.row));
    } else {
      EXPECT_EQ(nullptr, r.object.start) << e.path << " must not be found: "
                                         << (d == declared.end() ? "not declared by a naming operator here"
                                                                 : d->second.reason);
      ++notFoundWhy[d == declared.end() ? "iasl's own or a scope" : d->second.reason];
    }
  }
  // The two outputs of iasl agree: every name declared where the search looks is listed.
  for (const auto& [path, d] : declared)
    if (d.findable) EXPECT_TRUE(listed.count(path)) << path << " declared but not in iasl's listing";

  std::string summary;
  // Each reason gets one line with its count, for example "  3 iasl's own or a scope".
  for (const auto& [why, n] : notFoundWhy) summary += "  " + std::to_string(n) + " " + why + "\n";
  std::printf("%s: %zu names listed, %d found, not found:\n%s", GetParam().c_str(), listing.size(), found,
              summary.c_str());
  // A fixture in which nothing is found would pass the loop above without testing anything.
  EXPECT_GT(found, 0);
  EXPECT_EQ(before, h.core().Outstanding("host").size());
}

TEST_P(IaslAgreement, ChildEnumerationYieldsTheObjectsOfTheDisassembly) {
  std::vector<ExpectedObject> actual;
  std::size_t objects = 0;
  std::string error;
  ASSERT_TRUE(EnumerateTable(Body(), BodySize(), &actual, &objects, &error)) << error;
  const std::string expected = TreeText(ExpectedTopLevel(definitionBlock_));
  // Comparing the trees as text makes a failure show both whole trees.
  EXPECT_EQ(expected, TreeText(actual));
  EXPECT_GT(objects, 0u);
}

// Each instance is named after its fixture stem, which therefore must contain only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Fixtures, IaslAgreement, testing::ValuesIn(FixtureNames()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
