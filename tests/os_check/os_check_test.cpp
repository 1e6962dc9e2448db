// `boardsim os-check` end to end: Debian's kernel under qemu takes the default board's
// published tables whole (no error its input tables do not also cause, init reached, the
// DMI line names the board, the configuration window reserved, _OSC granting native
// control), a real machine's tables handed over with --acpidump, and a broken table set
// is reported with new errors.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "sim/testing/file_text.h"

namespace fs = std::filesystem;

namespace {

fs::path Bin() { return fs::path(std::getenv("FW_BUILD_DIR")) / "bin"; }

int Shell(const std::string& command, std::string* output) {
  const fs::path log = fs::temp_directory_path() / ("os_check_" + std::to_string(getpid()) + ".log");
  const int raw = std::system((command + " >" + log.string() + " 2>&1").c_str());
  *output = sim::testing::FileText(log);
  fs::remove(log);
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

bool HaveTools() {
  std::string out;
  return Shell("command -v qemu-system-x86_64 && ls /boot/vmlinuz-* && test -x /bin/busybox", &out) == 0;
}

// The figures of the last line.
struct Summary {
  int used = -1, errors = -1, baseline = -1, fresh = -1;
  std::string smbios;
};
Summary LastLine(const std::string& report) {
  static const std::regex line(
      R"(os-check: used (\d+) tables, errors (\d+) \(baseline (\d+)\), new errors (\d+), smbios (yes|no)\n$)");
  std::smatch m;
  Summary s;
  if (std::regex_search(report, m, line))
    s = {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), m[5].str()};
  return s;
}

// The lines of the report section that begins with `title`, up to the next unindented line.
std::vector<std::string> Section(const std::string& report, const std::string& title) {
  std::vector<std::string> lines;
  std::istringstream in(report);
  bool inside = false;
  for (std::string l; std::getline(in, l);) {
    if (l.rfind(title, 0) == 0) {
      inside = true;
      continue;
    }
    if (inside && l.rfind("  ", 0) != 0) break;
    if (inside) lines.push_back(l);
  }
  return lines;
}

class OsCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTools()) GTEST_SKIP() << "qemu-system-x86, linux-image-amd64 or busybox-static is not installed";
    std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    dir_ = fs::temp_directory_path() / ("os_check_" + std::to_string(getpid()) + "_" + test);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  fs::path Boot(const std::string& options) {
    const fs::path out = dir_ / "out";
    std::string text;
    EXPECT_EQ(0, Shell((Bin() / "boardsim").string() + " boot " + options + " --out " + out.string(), &text)) << text;
    return out;
  }

  int Check(const fs::path& out, const fs::path& baseline, std::string* report) {
    return Shell((Bin() / "boardsim").string() + " os-check " + out.string() + " --baseline " + baseline.string(),
                 report);
  }

  fs::path dir_;
};

TEST_F(OsCheck, LinuxTakesTheDefaultBoardsTablesWhole) {
  const fs::path out = Boot("");
  std::string report;
  ASSERT_EQ(0, Check(out, fs::path(std::getenv("FW_BUILD_DIR")) / "acpi", &report)) << report;
  const Summary s = LastLine(report);
  EXPECT_EQ(0, s.fresh) << report;
  EXPECT_GE(s.used, 6) << report;
  EXPECT_EQ("yes", s.smbios);
  EXPECT_NE(std::string::npos, report.find("\ninit: reached\n")) << report;
  EXPECT_NE(std::string::npos, report.find("DSDT.dat  DSDT  replaced the firmware's")) << report;
  EXPECT_NE(std::string::npos, report.find("FACS.dat  FACS  refused: Unknown signature")) << report;
  EXPECT_NE(std::string::npos, report.find("\nDMI: BRDSIM Client Board CB-1/CB-1, BIOS ")) << report;
  EXPECT_NE(std::string::npos, report.find("\nnamespace: interpreter enabled,")) << report;
  // The configuration window is a motherboard resource and the root bridge grants control.
  EXPECT_NE(std::string::npos, report.find("reserved in ACPI motherboard resources")) << report;
  EXPECT_EQ(std::string::npos, report.find("not reserved in ACPI motherboard resources")) << report;
  const std::vector<std::string> osc = Section(report, "_OSC");
  bool controls = false;
  for (const std::string& l : osc) {
    EXPECT_EQ(std::string::npos, l.find("not requesting OS control")) << l;
    EXPECT_EQ(std::string::npos, l.find("platform retains control")) << l;
    if (l.find("OS now controls [PCIeHotplug") != std::string::npos) {
      controls = true;
      for (const char* feature : {" PME", " AER", " PCIeCapability"})
        EXPECT_NE(std::string::npos, l.find(feature)) << l;
    }
  }
  EXPECT_TRUE(controls) << report;
}

TEST_F(OsCheck, ABrokenTableAndADuplicateObjectAreNewErrors) {
  const fs::path out = Boot("");
  // The HPET's checksum off by one, and an SSDT declaring the DSDT's power button again.
  const fs::path hpet = out / "acpi" / "HPET.dat";
  std::string bytes = sim::testing::FileText(hpet);
  bytes[9] = static_cast<char>(bytes[9] + 1);
  std::ofstream(hpet, std::ios::binary) << bytes;
  std::ofstream(dir_ / "dup.asl") << R"(DefinitionBlock ("", "SSDT", 2, "BRDSIM", "DUPLICAT", 1)
{
    Scope (\_SB) { Device (PWRB) { Name (_HID, EisaId ("PNP0C0C")) } }
})";
  std::string text;
  ASSERT_EQ(0, Shell("iasl -p " + (out / "acpi" / "SSDT9").string() + " " + (dir_ / "dup.asl").string(), &text))
      << text;
  fs::rename(out / "acpi" / "SSDT9.aml", out / "acpi" / "SSDT9.dat");

  std::string report;
  EXPECT_EQ(1, Check(out, fs::path(std::getenv("FW_BUILD_DIR")) / "acpi", &report)) << report;
  const Summary s = LastLine(report);
  EXPECT_GE(s.fresh, 2) << report;
  const std::vector<std::string> fresh = Section(report, "new against the baseline");
  auto has = [&](const char* part) {
    for (const std::string& l : fresh)
      if (l.find(part) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(has("Bad table checksum [kernel/firmware/acpi/HPET.aml]")) << report;
  EXPECT_TRUE(has("AE_ALREADY_EXISTS")) << report;
  EXPECT_NE(std::string::npos, report.find("HPET.dat  HPET  refused: Bad table checksum")) << report;
}

// One real machine of the shared corpus, booted with its acpidump, against its own tables.
TEST_F(OsCheck, ARealMachinesTablesHandedOverCauseNoNewErrors) {
  const fs::path machine = fs::path(ACPI_CORPUS_DIR) / "iMac8_1_D19176E847E3";
  if (!fs::is_regular_file(machine / "acpidump.txt")) GTEST_SKIP() << "no corpus machine at " << machine;
  const fs::path out = Boot("--acpidump " + (machine / "acpidump.txt").string());
  std::string report;
  EXPECT_EQ(0, Check(out, machine, &report)) << report;
  const Summary s = LastLine(report);
  EXPECT_EQ(0, s.fresh) << report;
  EXPECT_GE(s.used, 1) << report;
  EXPECT_NE(std::string::npos, report.find("\ninit: reached\n")) << report;
}

}  // namespace
