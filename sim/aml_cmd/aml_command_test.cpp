// `boardsim aml tree` and `boardsim aml find` on table files: the lines they print, what
// they report about damaged tables, and their exit codes.
#include "sim/aml_cmd/aml_command.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "acpi_table_manager/aml/aml_builder.h"
#include "acpi_table_manager/aml/aml_object_tree.h"
#include "acpi_table_manager/aml/aml_path_tree.h"
#include "acpi_table_manager/aml/aml_test_files.h"
#include "sim/testing/host_harness.h"

namespace {

namespace fs = std::filesystem;
using namespace amltest;

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome Tree(const fs::path& file) {
  std::ostringstream out, err;
  const int status = RunAmlTreeCommand(file.string(), out, err);
  return {status, out.str(), err.str()};
}

Outcome Find(const fs::path& file, const std::vector<std::string>& paths) {
  std::ostringstream out, err;
  const int status = RunAmlFindCommand(file.string(), paths, out, err);
  return {status, out.str(), err.str()};
}

std::size_t Lines(const std::string& s) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')); }

// Name (EPNB, 0xFFFF0000)  Scope (\_SB) { Device (PCI0) { Name (_ADR, Zero) } }
const Bytes kSmallBody = Cat({Name("EPNB", DWord(0xFFFF0000)), Scope("\\_SB", Device("PCI0", Name("_ADR", {0x00})))});

class AmlCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("aml_cmd_" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path Write(const std::string& name, const Bytes& bytes) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return p;
  }

  fs::path dir_;
};

TEST_F(AmlCommand, TreePrintsEveryObjectGetChildYieldsWithOffsetSizeAndName) {
  const Outcome r = Tree(Write("small.dat", Table("DSDT", kSmallBody)));
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  EXPECT_EQ(
      "0x000024 0x00000A NameOp EPNB\n"
      "0x000029 0x000005   DWordPrefix\n"
      "0x00002E 0x000014 ScopeOp \\_SB_\n"
      "0x000035 0x00000D   DeviceOp PCI0\n"
      "0x00003C 0x000006     NameOp _ADR\n"
      "0x000041 0x000001       ZeroOp\n",
      r.out);
}

// For every fixture iasl compiled, one line per object the AML core's enumeration yields.
TEST_F(AmlCommand, TreeOfEachFixtureListsEveryObject) {
  int fixtures = 0;
  for (const auto& e : fs::directory_iterator(AML_FIXTURE_DIR)) {
    if (e.path().extension() != ".aml") continue;
    ++fixtures;
    SCOPED_TRACE(e.path().string());
    const Bytes table = ReadBinary(e.path().string());
    std::size_t objects = 0;
    std::vector<ExpectedObject> top;
    std::string error;
    ASSERT_TRUE(EnumerateTable(table.data() + kHeaderSize, table.size() - kHeaderSize, &top, &objects, &error))
        << error;
    const Outcome r = Tree(e.path());
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    EXPECT_EQ(objects, Lines(r.out));
    EXPECT_NE(std::string::npos, r.out.find("DeviceOp"));
  }
  EXPECT_GT(fixtures, 0);
}

TEST_F(AmlCommand, TreeStopsAtAmlThatDoesNotDecodeAndSaysWhere) {
  // A Method whose body holds an unknown opcode (0x16) after a Noop.
  const Bytes body = Cat({Name("AAAA", {0x01}), Method("MTH0", 0, {0xA3, 0x16})});
  const Outcome r = Tree(Write("bad.dat", Table("SSDT", body)));
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(
      "0x000024 0x000006 NameOp AAAA\n"
      "0x000029 0x000001   OneOp\n"
      "0x00002A 0x000009 MethodOp MTH0\n"
      "0x000031 0x000001   NoopOp\n",
      r.out);
  EXPECT_NE(std::string::npos, r.err.find("the walk stopped")) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("MethodOp at 0x2A after the object at 0x31")) << r.err;
  EXPECT_EQ(1u, Lines(r.err));
}

TEST_F(AmlCommand, DamagedHeadersAreReportedAndTheTableWalkedAnyway) {
  Bytes badSum = Table("DSDT", kSmallBody);
  badSum[9] ^= 0x5A;
  Bytes trailing = Table("DSDT", kSmallBody);  // junk after the declared end is not walked
  trailing.insert(trailing.end(), {0x16, 0x16, 0x16});
  Bytes overlong = Table("DSDT", kSmallBody);  // the header claims more than the file holds
  overlong[4] += 8;
  struct Case {
    const char* name;
    Bytes bytes;
    std::string warning;
  };
  const Case cases[] = {
      {"checksum", badSum, "checksum 0x"},
      {"trailing", trailing, "shorter than the file (0x45 bytes): walking the 0x42 bytes it declares"},
      {"overlong", overlong, "header Length 0x4A does not match the file (0x42 bytes)"},
  };
  for (const Case& c : cases) {
    const fs::path file = Write(std::string(c.name) + ".dat", c.bytes);
    const Outcome tree = Tree(file);
    EXPECT_EQ(0, tree.status) << c.name << tree.err;
    EXPECT_EQ(6u, Lines(tree.out)) << c.name;
    EXPECT_NE(std::string::npos, tree.err.find(c.warning)) << c.name << ": " << tree.err;
    EXPECT_NE(std::string::npos, tree.err.find(file.string())) << tree.err;
    const Outcome find = Find(file, {"\\_SB.PCI0"});
    EXPECT_EQ(0, find.status) << c.name << find.err;
    EXPECT_EQ("\\_SB.PCI0\t0x35\tDeviceOp\n", find.out) << c.name;
  }
  // Only the checksum complaint for a checksum that is wrong, with the right value.
  const Outcome r = Tree(Write("sum.dat", badSum));
  std::uint8_t sum = 0;
  for (std::uint8_t b : badSum) sum = static_cast<std::uint8_t>(sum + b);
  char expected[64];
  std::snprintf(expected, sizeof expected, "checksum 0x%X is wrong, should be 0x%X", badSum[9],
                static_cast<std::uint8_t>(badSum[9] - sum));
  EXPECT_NE(std::string::npos, r.err.find(expected)) << r.err;
  EXPECT_EQ(1u, Lines(r.err));
}

TEST_F(AmlCommand, BadInputIsRefusedWithOneLine) {
  const Bytes apic = Table("APIC", {0x01, 0x02});
  struct Case {
    const char* what;
    fs::path file;
    const char* message;
  };
  const Case cases[] = {
      {"missing file", dir_ / "missing.dat", "No such file"},
      {"directory", dir_, "is a directory"},
      {"shorter than a header", Write("short.dat", Bytes(20, 0x41)), "not an ACPI table: 20 bytes"},
      {"not AML", Write("apic.dat", apic), "not a table of AML: signature \"APIC\""},
      {"unprintable signature", Write("bin.dat", Table(std::string("\x01XY\x7F", 4), {})), "\"\\x01XY\\x7F\""},
  };
  for (const Case& c : cases) {
    for (const Outcome& r : {Tree(c.file), Find(c.file, {"\\_SB"})}) {
      EXPECT_EQ(2, r.status) << c.what;
      EXPECT_EQ("", r.out) << c.what;
      EXPECT_NE(std::string::npos, r.err.find(c.message)) << c.what << ": " << r.err;
      EXPECT_NE(std::string::npos, r.err.find(c.file.string())) << c.what << ": " << r.err;
      EXPECT_EQ(1u, Lines(r.err)) << c.what << ": " << r.err;
    }
  }
}

TEST_F(AmlCommand, FindPrintsOneLinePerPathAndExitsByWhatWasFound) {
  const fs::path file = AML_FIXTURE_DIR "/find_path_edges.aml";
  const Bytes table = ReadBinary(file.string());
  // Where the AML core finds LPCB in the file's own bytes (its search allocates: a
  // simulated board of its own, gone before the command makes another).
  std::string lpcb;
  {
    sim::testing::HostHarness h(sim::testing::BoardWith("{}"));
    AmlPathResult r{};
    ASSERT_EQ(EFI_SUCCESS,
              AmlFindPathInTable(table.data() + kHeaderSize, table.size() - kHeaderSize, "\\_SB.PCI0.LPCB", &r));
    ASSERT_NE(nullptr, r.object.start);
    char text[32];
    std::snprintf(text, sizeof text, "0x%zX", static_cast<std::size_t>(r.object.start - table.data()));
    lpcb = text;
  }

  Outcome r = Find(file, {"\\_SB.PCI0.LPCB", "\\_sb.pci0.lpcb", "\\"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(
      "\\_SB.PCI0.LPCB\t" + lpcb + "\tDeviceOp\n\\_sb.pci0.lpcb\t" + lpcb + "\tDeviceOp\n\\\t0x0\tDefinitionBlock\n",
      r.out);
  EXPECT_EQ("", r.err);

  // A scope and a name inside an If body are not found: exit 1.
  r = Find(file, {"\\_SB", "\\_SB.PCI0.LPCB", "\\_SB.ABCD"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("\\_SB\tnot found\n\\_SB.PCI0.LPCB\t" + lpcb + "\tDeviceOp\n\\_SB.ABCD\tnot found\n", r.out);
  EXPECT_EQ("", r.err);

  // A path that does not convert is bad input (2), even beside paths not found.
  r = Find(file, {"\\_SB.TOOLONG", "\\_SB"});
  EXPECT_EQ(2, r.status);
  EXPECT_EQ("\\_SB.TOOLONG\tnot found\n\\_SB\tnot found\n", r.out);
  EXPECT_NE(std::string::npos, r.err.find("\"\\_SB.TOOLONG\" is not an ASL path")) << r.err;
  EXPECT_EQ(1u, Lines(r.err));
}

TEST_F(AmlCommand, FindInAmlThatDoesNotDecodeIsBadInput) {
  // The search enumerates the top-level objects and meets an unknown opcode after the first.
  const fs::path file = Write("bad.dat", Table("SSDT", Cat({Device("DEV0", {}), {0x16}})));
  const Outcome r = Find(file, {"\\NONE"});
  EXPECT_EQ(2, r.status);
  EXPECT_EQ("\\NONE\tnot found\n", r.out);
  EXPECT_NE(std::string::npos, r.err.find("EFI_INVALID_PARAMETER (the AML does not decode)")) << r.err;
  const Outcome found = Find(file, {"\\DEV0"});  // found before the walk reaches the bad byte
  EXPECT_EQ(0, found.status) << found.err;
  EXPECT_EQ("\\DEV0\t0x24\tDeviceOp\n", found.out);
}

}  // namespace
