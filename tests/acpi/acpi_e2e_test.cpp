// boardsim boot on the default board, with either build of the drivers, writes the
// published ACPI tables; the outside tools read them back: iasl disassembles every table
// without a checksum or length complaint, and acpixtract recovers the same binaries from
// acpidump.txt.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "sim/acpi/sim_memory.h"
#include "sim/testing/boardsim_boot.h"
#include "sim/testing/file_text.h"
#include "sim/testing/image_modes.h"

namespace fs = std::filesystem;

namespace {

// Reads the file through FileText and copies its characters into bytes.
std::vector<std::uint8_t> Bytes(const fs::path& p) {
  const std::string s = sim::testing::FileText(p);
  return {s.begin(), s.end()};
}

// Runs a shell command; its exit status, with stdout and stderr in *output.
int Shell(const std::string& command, std::string* output) {
  const fs::path log = fs::temp_directory_path() / ("acpi_e2e_" + std::to_string(getpid()) + ".log");
  const int raw = std::system((command + " >" + log.string() + " 2>&1").c_str());
  *output = sim::testing::FileText(log);
  fs::remove(log);
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// command -v exits with 0 only when the shell finds the tool.
bool HaveTool(const char* name) {
  std::string out;
  return Shell(std::string("command -v ") + name, &out) == 0;
}

// SetUp fails every test of a mode when that mode's boardsim boot did not exit with 0.
class AcpiEndToEnd : public ::testing::TestWithParam<sim::ImageMode> {
 protected:
  void SetUp() override { ASSERT_EQ(0, Booted().status) << Booted().output; }

  const sim::testing::BoardsimBoot& Booted() const { return sim::testing::BootBoardsimOnce(GetParam(), "acpi_e2e"); }
  fs::path AcpiDir() const { return Booted().Out() / "acpi"; }
  // Sorted so that the loops below visit the tables in a fixed order on every run.
  std::vector<fs::path> Dumped() const {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(AcpiDir()))
      if (e.path().extension() == ".dat") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
  }
};

TEST_P(AcpiEndToEnd, EveryPublishedTableIsWritten) {
  // The boot's output must not contain the text "ACPI tables:".
  EXPECT_EQ(std::string::npos, Booted().output.find("ACPI tables:")) << Booted().output;
  std::set<std::string> names;
  for (const fs::path& p : Dumped()) names.insert(p.filename().string());
  for (const char* expected : {"RSDP.dat", "XSDT.dat", "RSDT.dat", "FACP.dat", "FACS.dat", "DSDT.dat", "APIC.dat",
                               "MCFG.dat", "HPET.dat", "SSDT.dat"})
    EXPECT_EQ(1u, names.count(expected)) << expected;
  EXPECT_TRUE(fs::exists(AcpiDir() / "acpidump.txt"));
}

TEST_P(AcpiEndToEnd, TheRsdpNamesTheDumpedRootTables) {
  const std::vector<std::uint8_t> rsdp = Bytes(AcpiDir() / "RSDP.dat");
  // Checks the RSDP: revision 2 at byte 15. The first 20 bytes sum to 0, and so do all 36. The
  // Length at offset 20 is 36. The 64-bit XSDT address is at offset 24 and the 32-bit RSDT address
  // at offset 16.
  ASSERT_EQ(36u, rsdp.size());
  EXPECT_EQ(0, std::memcmp(rsdp.data(), "RSD PTR ", 8));
  EXPECT_EQ(2, rsdp[15]);
  EXPECT_EQ(0, sim::Sum8(std::span(rsdp).first(20)));
  EXPECT_EQ(0, sim::Sum8(rsdp));
  EXPECT_EQ(36u, sim::Le32(rsdp, 20));
  // The addresses in the RSDP are those acpidump.txt gives for the XSDT and the RSDT.
  const std::string text = sim::testing::FileText(AcpiDir() / "acpidump.txt");
  // "XSDT @ 0x" plus sixteen hex digits is 25 characters, which fits in 64.
  char line[64];
  std::snprintf(line, sizeof line, "XSDT @ 0x%016llX", static_cast<unsigned long long>(sim::Le64(rsdp, 24)));
  EXPECT_NE(std::string::npos, text.find(line)) << line;
  std::snprintf(line, sizeof line, "RSDT @ 0x%016llX", static_cast<unsigned long long>(sim::Le32(rsdp, 16)));
  EXPECT_NE(std::string::npos, text.find(line)) << line;
  // find returning 0 means the dump begins with the RSDP line.
  EXPECT_EQ(0u, text.find("RSDP @ 0x"));  // the RSDP comes first
}

TEST_P(AcpiEndToEnd, IaslDisassemblesEveryTableWithoutComplaint) {
  if (!HaveTool("iasl")) GTEST_SKIP() << "iasl is not installed";
  // Each table is copied into its own work directory, because iasl writes the .dsl output next to
  // the file it reads.
  const fs::path work = Booted().dir / "iasl";
  fs::create_directories(work);
  int disassembled = 0;
  for (const fs::path& file : Dumped()) {
    if (file.filename() == "RSDP.dat") continue;  // iasl does not read a bare RSDP; checked above
    const fs::path copy = work / file.filename();
    fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
    std::string out;
    ASSERT_EQ(0, Shell("cd " + work.string() + " && iasl -d " + copy.filename().string(), &out)) << out;
    const std::string name = file.filename().string();
    EXPECT_EQ(std::string::npos, out.find("Incorrect checksum")) << name << "\n" << out;
    EXPECT_EQ(std::string::npos, out.find("Error")) << name << "\n" << out;
    // The header's Length, as iasl prints it, is the file's size.
    const std::uintmax_t size = fs::file_size(file);
    std::smatch m;
    // The six hex digits after the table's address are the header Length, which must equal the
    // .dat file size.
    ASSERT_TRUE(std::regex_search(out, m, std::regex("ACPI: [A-Z0-9_]{4} 0x[0-9A-F]{16} ([0-9A-F]{6})")))
        << name << "\n"
        << out;
    EXPECT_EQ(size, std::stoull(m[1].str(), nullptr, 16)) << name;
    const std::string dsl = sim::testing::FileText(copy.parent_path() / (copy.stem().string() + ".dsl"));
    // DSDT and SSDT disassemble to AML source, so they are checked for a DefinitionBlock; every
    // other table is checked for its Signature line.
    if (name.rfind("DSDT", 0) == 0 || name.rfind("SSDT", 0) == 0)
      EXPECT_NE(std::string::npos, dsl.find("DefinitionBlock")) << name;
    else
      EXPECT_NE(std::string::npos, dsl.find("Signature : \"" + name.substr(0, 4) + "\"")) << name;
    ++disassembled;
  }
  // Ten tables are dumped and the RSDP is skipped, so at least nine must disassemble.
  EXPECT_GE(disassembled, 9);
  // The DSDT still carries the integer names drivers patch.
  const std::string dsdt = sim::testing::FileText(work / "DSDT.dsl");
  for (const char* name : {"EPNB", "EPNL", "PNVB", "PNVL", "Device (PCI0)", "Device (LPCB)"})
    EXPECT_NE(std::string::npos, dsdt.find(name)) << name;
}

TEST_P(AcpiEndToEnd, AcpixtractRecoversTheSameTablesFromTheTextDump) {
  if (!HaveTool("acpixtract")) GTEST_SKIP() << "acpixtract is not installed";
  const fs::path work = Booted().dir / "xtract";
  fs::create_directories(work);
  fs::copy_file(AcpiDir() / "acpidump.txt", work / "acpidump.txt");
  std::string out;
  // acpixtract writes lower-case file names, so each dumped name is lowered before lookup.
  ASSERT_EQ(0, Shell("cd " + work.string() + " && acpixtract -a acpidump.txt", &out)) << out;
  int compared = 0;
  for (const fs::path& file : Dumped()) {
    std::string lower = file.filename().string();
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    ASSERT_TRUE(fs::exists(work / lower)) << lower << "\n" << out;
    EXPECT_EQ(Bytes(file), Bytes(work / lower)) << lower;
    ++compared;
  }
  // All ten dumped files, including the RSDP, must be recovered byte for byte.
  EXPECT_GE(compared, 10);
}

INSTANTIATE_WITH_BOTH_IMAGE_MODES(AcpiEndToEnd);

}  // namespace
