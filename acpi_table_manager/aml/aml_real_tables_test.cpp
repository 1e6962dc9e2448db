// The DSDTs and SSDTs dumped from real machines (read from the shared corpus, skipped
// when it is absent): child enumeration walks every table to its end, and the path
// search finds every Device that iasl's namespace listing of the table shows, except
// those the search does not look for (declared inside If, Else or While bodies, ...).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "acpi_table_manager/aml/aml_object_tree.h"
#include "acpi_table_manager/aml/aml_path_tree.h"
#include "acpi_table_manager/aml/aml_test_files.h"
#include "acpi_table_manager/aml/iasl_listing.h"
#include "sim/board/default_board.h"
#include "sim/testing/corpus_machines.h"
#include "sim/testing/host_harness.h"

namespace {

using namespace amltest;
namespace fs = std::filesystem;

// Beside the source tree; AML_CORPUS_DIR is fixed at build time because the list of
// machines is read when CTest discovers the tests.
fs::path CorpusDir() { return fs::path(AML_CORPUS_DIR); }

std::vector<fs::path> AmlTables(const fs::path& dir) {
  std::vector<fs::path> tables;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("DSDT", 0) == 0 || name.rfind("SSDT", 0) == 0) tables.push_back(e.path());
  }
  std::sort(tables.begin(), tables.end());
  return tables;
}

// iasl's legacy disassembly of the table and the namespace listing of that disassembly.
bool IaslViews(const fs::path& table, const fs::path& work, std::string* dsl, std::string* nsp) {
  fs::create_directories(work);
  const fs::path copy = work / table.filename();
  fs::copy_file(table, copy, fs::copy_options::overwrite_existing);
  const std::string stem = (work / table.stem()).string();
  const std::string quiet = " >" + stem + ".log 2>&1";
  if (std::system(("iasl -dl -db -p " + stem + " " + copy.string() + quiet).c_str()) != 0) return false;
  // The disassembly need not compile cleanly again (-f): the listing is what is wanted.
  std::system(("iasl -f -ln -p " + stem + " " + stem + ".dsl" + quiet).c_str());
  *dsl = ReadText(stem + ".dsl");
  *nsp = ReadText(stem + ".nsp");
  return !dsl->empty() && !nsp->empty();
}

class RealTables : public testing::TestWithParam<std::string> {};

TEST_P(RealTables, WalkToTheEndAndFindEveryDeviceTheSearchLooksFor) {
  if (GetParam() == "absent") GTEST_SKIP() << "no corpus at " << CorpusDir();
  sim::testing::HostHarness h(sim::DefaultBoard());
  const std::size_t before = h.core().Outstanding("host").size();
  const fs::path work = fs::path(testing::TempDir()) / ("aml_real_" + GetParam());

  std::map<std::string, int> excluded;
  int devices = 0, found = 0, unlisted = 0;
  std::size_t objects = 0;
  for (const fs::path& file : AmlTables(CorpusDir() / GetParam())) {
    SCOPED_TRACE(file.string());
    const std::vector<std::uint8_t> table = ReadBinary(file.string());
    ASSERT_GT(table.size(), kHeaderSize);
    const UINT8* body = table.data() + kHeaderSize;
    const UINTN size = table.size() - kHeaderSize;

    std::vector<ExpectedObject> top;
    std::string error;
    ASSERT_TRUE(EnumerateTable(body, size, &top, &objects, &error)) << error;

    std::string dsl, nsp;
    ASSERT_TRUE(IaslViews(file, work, &dsl, &nsp));
    AslTerm definitionBlock;
    ASSERT_TRUE(ParseAsl(dsl, &definitionBlock, &error)) << error;
    std::map<std::string, AslDeclaration> declared;
    for (const AslDeclaration& d : AslDeclarations(definitionBlock))
      if (d.keyword == "Device" || !declared.count(d.path)) declared[d.path] = d;

    std::vector<NamespaceEntry> listing = ReadNamespaceListing(nsp);
    if (listing.empty()) {
      // iasl could not compile its own disassembly again (method invocations whose
      // argument counts it had to guess): take the devices the disassembly declares.
      ++unlisted;
      for (const auto& [path, d] : declared)
        if (d.keyword == "Device") listing.push_back({path, "Device"});
      ASSERT_FALSE(listing.empty()) << "neither a namespace listing nor a declared device";
    }
    for (const NamespaceEntry& e : listing) {
      if (e.type != "Device") continue;
      const auto d = declared.find(e.path);
      if (d == declared.end() || d->second.keyword != "Device") {
        // iasl's own \_SB_ and \_TZ_, and devices this table only refers to.
        ++excluded[d == declared.end() ? "not declared in this table" : "declared here by " + d->second.keyword];
        continue;
      }
      ++devices;
      AmlPathResult r{};
      ASSERT_EQ(EFI_SUCCESS, AmlFindPathInTable(body, size, e.path.c_str(), &r)) << e.path;
      if (d->second.findable) {
        ASSERT_NE(nullptr, r.object.start) << e.path;
        EXPECT_STREQ("DeviceOp", AmlOpcodeName(r.object.row)) << e.path;
        ++found;
      } else {
        EXPECT_EQ(nullptr, r.object.start) << e.path << ": " << d->second.reason;
        std::string why = d->second.reason;
        if (why.rfind("after the method invocation", 0) == 0) why = "after a method invocation in the same body";
        ++excluded[why];
      }
    }
  }
  std::string summary;
  for (const auto& [why, n] : excluded) summary += "  " + std::to_string(n) + " " + why + "\n";
  std::printf(
      "%s: %zu objects walked; %d devices declared, %d found (%d tables without a namespace listing); "
      "excluded:\n%s",
      GetParam().c_str(), objects, devices, found, unlisted, summary.c_str());
  EXPECT_EQ(before, h.core().Outstanding("host").size());
}

INSTANTIATE_TEST_SUITE_P(Corpus, RealTables, testing::ValuesIn(sim::testing::CorpusMachines(CorpusDir())),
                         [](const testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace
