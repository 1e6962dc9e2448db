// The boardsim command line as a user runs it: exit codes, report, artifacts, errors.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/testing/file_text.h"

namespace fs = std::filesystem;

namespace {

struct Result {
  int status;
  std::string out;
  std::string err;
};

Result Boardsim(const std::string& args) {
  const fs::path dir = fs::temp_directory_path() / ("boardsim_cli_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string cmd = std::string(std::getenv("FW_BUILD_DIR")) + "/bin/boardsim " + args + " >" +
                          (dir / "o").string() + " 2>" + (dir / "e").string();
  const int raw = std::system(cmd.c_str());
  Result r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, sim::testing::FileText(dir / "o"),
           sim::testing::FileText(dir / "e")};
  fs::remove_all(dir);
  return r;
}

class BoardsimCli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("boardsim_cli_work_" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

}  // namespace

TEST_F(BoardsimCli, BootPrintsTheReportAndWritesArtifacts) {
  const fs::path out = dir_ / "out";
  const Result r = Boardsim("boot --out " + out.string() + " --trace " + (dir_ / "trace.txt").string());
  ASSERT_EQ(0, r.status) << r.err;
  for (const char* driver : {"AmlNamePatcher", "PlatformServices", "ImageAuthPolicy", "HotPlugPadding", "AcpiFixups",
                             "AcpiTableManager", "SetupDefaults", "EntryListFilter"})
    EXPECT_NE(std::string::npos, r.out.find(driver)) << driver;
  EXPECT_EQ(std::string::npos, r.out.find("not dispatched")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("exit boot services"));
  for (const char* file : {"report.txt", "variables.txt", "progress-codes.txt", "s3-script.txt", "varstore.sqlite"})
    EXPECT_TRUE(fs::exists(out / file)) << file;
  EXPECT_NE(std::string::npos, sim::testing::FileText(out / "report.txt").find("Drivers, in dispatch order"));
  // The trace holds boot-service calls and hardware accesses, numbered in order.
  const std::string trace = sim::testing::FileText(dir_ / "trace.txt");
  EXPECT_NE(std::string::npos, trace.find(" bs "));
  EXPECT_NE(std::string::npos, trace.find(" io "));
  EXPECT_EQ(0u, trace.rfind("00000000 ", 0));
}

TEST_F(BoardsimCli, BadBoardFilesGiveOneLineNamingFileAndField) {
  struct Case {
    const char* name;
    const char* content;  // null: the file does not exist
    const char* expect;
  };
  const Case cases[] = {
      {"missing.json", nullptr, "missing.json"},
      {"syntax.json", "{ \"name\": ", "syntax.json"},
      {"unknown.json", R"({"name": "x", "colour": "red"})", "colour"},
      {"width.json", R"({"name": "x", "cmos": [{"offset": 0, "width": 3, "value": 1}]})", "width"},
  };
  for (const Case& c : cases) {
    const fs::path file = dir_ / c.name;
    if (c.content) std::ofstream(file) << c.content;
    const Result r = Boardsim("boot --out " + (dir_ / "o").string() + " --board " + file.string());
    EXPECT_EQ(2, r.status) << c.name;
    EXPECT_NE(std::string::npos, r.err.find(c.name)) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.expect)) << r.err;
    EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
  }
}

TEST_F(BoardsimCli, UnknownSubcommandOrOptionIsBadInput) {
  EXPECT_EQ(2, Boardsim("frobnicate").status);
  EXPECT_EQ(2, Boardsim("boot --no-such-option").status);
}

TEST_F(BoardsimCli, ImageModeIsHostOrEfiAndAMissingImageIsNamed) {
  EXPECT_EQ(2, Boardsim("boot --images elf --out " + (dir_ / "o").string()).status);
  EXPECT_EQ(2, Boardsim("boot --images efi --efi-base 0x1000 --out " + (dir_ / "o").string()).status);
  fs::create_directories(dir_ / "empty");
  const Result r =
      Boardsim("boot --images efi --efi-dir " + (dir_ / "empty").string() + " --out " + (dir_ / "o").string());
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find((dir_ / "empty").string() + "/AmlNamePatcher.efi: no such firmware image"))
      << r.err;
}

// The images are read on threads of their own, yet a file that cannot load is named as
// it was before: the first such image in the board's load order, with the reason.
TEST_F(BoardsimCli, TheFirstImageThatCannotLoadIsNamed) {
  struct Case {
    const char* name;
    std::vector<const char*> removed;
    const char* truncated;  // cut to 100 bytes, before the PE signature
    const char* expect;
  };
  const Case cases[] = {
      {"depex",
       {"PlatformServices.depex"},
       nullptr,
       "/PlatformServices.depex: no dependency expression beside the image"},
      {"truncated", {}, "HotPlugPadding.efi", "/HotPlugPadding.efi: truncated file: no PE signature at 0x78"},
      {"load order", {"SetupDefaults.efi"}, "ImageAuthPolicy.efi", "/ImageAuthPolicy.efi: truncated file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path efi = dir_ / "efi";
    fs::remove_all(efi);
    fs::create_directories(efi);
    for (const fs::directory_entry& e : fs::directory_iterator(fs::path(std::getenv("FW_BUILD_DIR")) / "efi"))
      if (e.path().extension() == ".efi" || e.path().extension() == ".depex")
        fs::copy_file(e.path(), efi / e.path().filename());
    for (const char* file : c.removed) fs::remove(efi / file);
    if (c.truncated != nullptr) fs::resize_file(efi / c.truncated, 100);
    const Result r = Boardsim("boot --images efi --efi-dir " + efi.string() + " --out " + (dir_ / "o").string());
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find(efi.string() + c.expect)) << r.err;
    EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
  }
}

// A boot in which the simulator noticed problems (here MSRs the processor lacks) still
// writes its report and artifacts and ends with exit status 3; the default board's boot
// notices nothing and ends with 0. In both builds of the drivers.
TEST_F(BoardsimCli, ProblemsTheSimulatorNoticedEndInExitStatusThree) {
  const fs::path board = dir_ / "no-msrs.json";
  std::ofstream(board) << R"({"extends": "default", "name": "no MSRs", "processor_defaults": {"msrs": []}})";
  for (const char* mode : {"host", "efi"}) {
    SCOPED_TRACE(mode);
    const fs::path out = dir_ / (std::string("problems-") + mode);
    const Result r =
        Boardsim(std::string("boot --images ") + mode + " --board " + board.string() + " --out " + out.string());
    EXPECT_EQ(3, r.status) << r.err;
    const std::string report = sim::testing::FileText(out / "report.txt");
    EXPECT_NE(std::string::npos, report.find("Problems noticed by the simulator:\n  MSR read of unknown index"))
        << report;
    for (const char* file : {"variables.txt", "progress-codes.txt", "mtrr.txt", "acpi/acpidump.txt"})
      EXPECT_TRUE(fs::exists(out / file)) << file;
    EXPECT_NE(std::string::npos, r.out.find("exit status 3")) << r.out;

    const Result clean = Boardsim(std::string("boot --images ") + mode + " --out " + (dir_ / "clean").string());
    EXPECT_EQ(0, clean.status) << clean.err;
    EXPECT_NE(std::string::npos, clean.out.find("Problems noticed by the simulator: none")) << clean.out;
  }
}

TEST_F(BoardsimCli, HelpNamesEveryExitStatusOfABoot) {
  const Result r = Boardsim("boot --help");
  EXPECT_EQ(0, r.status);
  for (const char* status :
       {"0 the boot ran", "1 the boot could not start", "2 a bad command line", "3 the simulator noticed problems"})
    EXPECT_NE(std::string::npos, r.out.find(status)) << status << "\n" << r.out;
}

// The default board's published tables, as its own boot dumped them, handed over again
// with --acpidump: the boot notices nothing, the tables nothing writes to come back byte
// for byte, and the dump's FPDT (the firmware's own from the first boot) points at a
// table the earlier phase placed.
TEST_F(BoardsimCli, AcpidumpHandsOverTheTablesOfAnAcpidumpText) {
  const fs::path first = dir_ / "first", again = dir_ / "again";
  ASSERT_EQ(0, Boardsim("boot --out " + first.string()).status);
  const Result r =
      Boardsim("boot --acpidump " + (first / "acpi" / "acpidump.txt").string() + " --out " + again.string());
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos,
            r.out.find("ACPI hand-over: FPDT: the basic boot performance table pointer (record at offset 36)"))
      << r.out;
  for (const char* table : {"APIC.dat", "MCFG.dat", "HPET.dat", "SSDT.dat", "NHLT.dat", "FACS.dat"})
    EXPECT_EQ(sim::testing::FileText(first / "acpi" / table), sim::testing::FileText(again / "acpi" / table)) << table;
}

TEST_F(BoardsimCli, ABadAcpidumpIsOneLineNamingFileAndLine) {
  const fs::path dump = dir_ / "dump.txt";
  const fs::path out = dir_ / "o";
  struct Case {
    const char* name;
    const char* content;  // null: the file does not exist
    const char* expect;   // after the file's name
    int status;
  };
  const Case cases[] = {
      {"missing", nullptr, ": No such file or directory", 2},
      {"not a dump", "DSDT\n", ":1: not a table header", 2},
      {"short table",
       "SSDT @ 0x0000000000000000\n"
       "    0000: 53 53 44 54 30 00 00 00                          SSDT0...\n\n",
       ":1: SSDT: Length 48 but 8 bytes", 2},
      // Well formed, but no earlier phase hands over a DSDT without the FADT that links it.
      {"DSDT without FADT",
       "DSDT @ 0x0000000000000000\n"
       "    0000: 44 53 44 54 24 00 00 00 02 2A 54 53 54 4F 45 4D  DSDT$....*TSTOEM\n"
       "    0010: 54 45 53 54 54 41 42 4C 01 00 00 00 54 45 53 54  TESTTABL....TEST\n"
       "    0020: 01 00 00 00                                      ....\n\n",
       "ACPI tables: a FACS or DSDT needs an FADT to link it", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dump);
    if (c.content != nullptr) std::ofstream(dump) << c.content;
    const Result r = Boardsim("boot --acpidump " + dump.string() + " --out " + out.string());
    EXPECT_EQ(c.status, r.status);
    EXPECT_NE(std::string::npos, r.err.find(c.expect)) << r.err;
    if (c.status == 2) EXPECT_EQ(0u, r.err.find("boardsim: " + dump.string())) << r.err;
    EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
  }
}

// `boardsim aml` on the default board's DSDT as iasl compiled it: find and tree agree on
// where LPCB starts, and the bytes there are its DeviceOp with its name.
TEST_F(BoardsimCli, AmlFindAndTreeLocateObjectsInATableFile) {
  const fs::path dsdt = fs::path(std::getenv("FW_BUILD_DIR")) / "acpi" / "dsdt.aml";
  ASSERT_TRUE(fs::exists(dsdt)) << dsdt;
  const Result find = Boardsim("aml find " + dsdt.string() + " '\\_SB.PCI0.LPCB' '\\_SB.PCI0.NONE'");
  EXPECT_EQ(1, find.status) << find.err;  // one path not found
  const std::string prefix = "\\_SB.PCI0.LPCB\t0x";
  ASSERT_EQ(0u, find.out.find(prefix)) << find.out;
  const std::size_t offset = std::stoul(find.out.substr(prefix.size()), nullptr, 16);
  EXPECT_NE(std::string::npos, find.out.find("\tDeviceOp\n\\_SB.PCI0.NONE\tnot found\n")) << find.out;

  const std::string bytes = sim::testing::FileText(dsdt);
  ASSERT_LT(offset + 7, bytes.size());
  EXPECT_EQ('\x5B', bytes[offset]);
  EXPECT_EQ('\x82', bytes[offset + 1]);
  const std::size_t nameAt = offset + 2 + ((static_cast<unsigned char>(bytes[offset + 2]) >> 6) + 1);
  EXPECT_EQ("LPCB", bytes.substr(nameAt, 4));

  const Result tree = Boardsim("aml tree " + dsdt.string());
  EXPECT_EQ(0, tree.status) << tree.err;
  char line[32];
  std::snprintf(line, sizeof line, "0x%06zX ", offset);
  const std::size_t at = tree.out.find(line);
  ASSERT_NE(std::string::npos, at) << tree.out;
  EXPECT_NE(std::string::npos, tree.out.substr(at, tree.out.find('\n', at) - at).find("DeviceOp LPCB"));

  EXPECT_EQ(2, Boardsim("aml tree " + (dir_ / "missing.dat").string()).status);
  EXPECT_EQ(2, Boardsim("aml find " + dsdt.string()).status);  // no path
  EXPECT_EQ(2, Boardsim("aml").status);
}

namespace {

// A fuzz input names its seed board and lists its edits before the report; a missing or
// empty input, or one given with a board of its own, is bad input.
TEST_F(BoardsimCli, FuzzInputBootsItsBoardAndListsTheEdits) {
  const fs::path input = dir_ / "input", empty = dir_ / "empty";
  // Seed 0 (the default board), then one edit: kind 2 (a variable), item 0, byte 5 set to 0xFF.
  const std::string bytes = std::string("\x00\x02\x00\x05\x00\xFF\x00", 7);
  std::ofstream(input, std::ios::binary) << bytes;
  std::ofstream(empty, std::ios::binary) << "";
  const Result r = Boardsim("boot --fuzz-input " + input.string() + " --out " + (dir_ / "out").string());
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("seed board default board, 1 edit(s)\n  variable 0 how 0 at 5 value 255\n"))
      << r.out;
  struct Case {
    std::string args;
    std::string message;
  };
  const Case bad[] = {
      {"--fuzz-input " + empty.string(), "an empty input"},
      {"--fuzz-input " + (dir_ / "absent").string(), "absent"},
      {"--fuzz-input " + input.string() + " --board x.json", "excludes"},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.args);
    const Result b = Boardsim("boot " + c.args + " --out " + (dir_ / "bad").string());
    EXPECT_EQ(2, b.status);
    EXPECT_NE(std::string::npos, (b.out + b.err).find(c.message)) << b.out << b.err;
  }
}

}  // namespace
