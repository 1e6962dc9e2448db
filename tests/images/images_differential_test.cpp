// Both builds of the drivers, booted by `boardsim boot` on the same board and seed, must
// leave the same output folder: every artifact byte for byte (the report less its image
// section and host-CPU times), and the same hardware accesses in the trace. The folder is
// walked whole, so an artifact a driver adds later is compared without anyone listing it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "sim/board/default_board.h"
#include "sim/testing/file_text.h"
#include "sim/testing/output_folders.h"

namespace fs = std::filesystem;

namespace {

std::string BuildDir() {
  const char* build = std::getenv("FW_BUILD_DIR");
  return build == nullptr ? "build" : build;
}

int Shell(const std::string& command) {
  const int raw = std::system(command.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// The boards the image-level boot tests use, as merge patches over the default board
// (empty: the default board itself) or as a board file of the source tree.
struct BoardCase {
  const char* name;
  const char* patch;
  const char* file = nullptr;  // relative to the source tree; replaces the patch
};

std::string SourceDir() {
  const char* source = std::getenv("FW_SOURCE_DIR");
  return source == nullptr ? "." : source;
}
// The memory-population prompt's board: value 541 set, a console with `keys`.
#define PROMPT_BOARD(keys)                                                                                   \
  R"({"drivers": ["PlatformServices"], "pcd": [{"token": 541, "type": "bool", "value": true},)"              \
  R"({"token": 411, "type": "bool", "value": false}, {"token": 344, "type": "bool", "value": false},)"       \
  R"({"token": 296, "type": "uint8", "value": 2}, {"token": 567, "type": "uint32", "value": 0},)"            \
  R"({"token": 568, "type": "uint32", "value": 0}, {"token_space": "977C97C1-47E1-4B6B-9669-436699CBE45B",)" \
  R"("token": "0x200001", "type": "uint32", "value": "0x10000000"}], "platform": {"console": {"keys": )" keys "}}}"
const BoardCase kBoards[] = {
    {"default", ""},
    {"fixups_and_padding", R"({"drivers": ["AcpiFixups", "HotPlugPadding"]})"},
    {"padding", R"({"drivers": ["HotPlugPadding"]})"},
    {"store_and_fixups", R"({"drivers": ["AcpiTableManager", "AcpiFixups"]})"},
    {"board_type_5", "", "sim/board/variants/board-type-5.json"},
    {"table_store", R"({"drivers": ["AcpiTableManager"]})"},
    {"store_and_patcher", R"({"drivers": ["AcpiTableManager", "AmlNamePatcher"]})"},
    // The prompt answered: continue, shut down (ResetSystem ends the boot), no key left.
    {"prompt_continue", PROMPT_BOARD(R"(["x", "Enter", "F1", "y"])")},
    {"prompt_shutdown", PROMPT_BOARD(R"(["x", "N"])")},
    {"prompt_no_key", PROMPT_BOARD(R"(["x"])")},
    // PlatformServices fails its start and stays loaded.
    {"services_failed_start",
     R"({"drivers": ["PlatformServices"], "variables": [{"name": "SaSetup",)"
     R"( "guid": "72C5E28C-7783-43A1-8767-FAD73FCCAFA4", "attributes": "0x7", "size": 1400}]})"},
};
#undef PROMPT_BOARD

// The hardware-access lines of a trace, without the sequence numbers: every category but
// the boot-service and configuration-value calls, whose arguments carry addresses that
// differ between the builds (the values written are compared in the report, where an
// address inside an image is named by its image).
std::string HardwareRecord(const fs::path& trace) {
  std::ifstream in(trace);
  std::string line, out;
  while (std::getline(in, line)) {
    const auto space = line.find(' ');
    if (space == std::string::npos) continue;
    std::string rest = line.substr(space + 1);
    if (rest.rfind("bs ", 0) == 0 || rest.rfind("pcd ", 0) == 0) continue;
    out += rest + "\n";
  }
  return out;
}

class BootFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("images_agree_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Boots in one mode; returns the output folder, named after `label` (default: the mode).
  fs::path Boot(const std::string& mode, const BoardCase& board, int seed, const std::string& extra = "",
                std::string label = "") {
    if (label.empty()) label = mode;
    std::string boardArg;
    if (board.file != nullptr) {
      boardArg = " --board " + SourceDir() + "/" + board.file;
    } else if (*board.patch != '\0') {
      nlohmann::json json = nlohmann::json::parse(sim::DefaultBoardJson());
      json.merge_patch(nlohmann::json::parse(board.patch));
      const fs::path file = dir_ / "board.json";
      std::ofstream(file) << json.dump(2);
      boardArg = " --board " + file.string();
    }
    const fs::path out = dir_ / label;
    const std::string cmd = BuildDir() + "/bin/boardsim boot --images " + mode + " --seed " + std::to_string(seed) +
                            boardArg + extra + " --out " + out.string() + " --trace " +
                            (dir_ / (label + ".trace")).string() + " >" + (dir_ / (label + ".stdout")).string() +
                            " 2>&1";
    EXPECT_EQ(0, Shell(cmd)) << sim::testing::FileText(dir_ / (label + ".stdout"));
    return out;
  }

  // Every file of two output folders agrees (the report less its image section and
  // host-CPU times), and so do the hardware accesses of their traces.
  void ExpectSameOutput(const std::string& a, const std::string& b) {
    // At least the report, the variables and the progress codes.
    EXPECT_GE(sim::testing::ExpectSameOutputFolders(dir_ / a, dir_ / b), 3);
    // Both traces were written (a board whose drivers touch no hardware still records
    // their service calls).
    EXPECT_FALSE(sim::testing::FileText(dir_ / (a + ".trace")).empty());
    EXPECT_FALSE(sim::testing::FileText(dir_ / (b + ".trace")).empty());
    EXPECT_EQ(HardwareRecord(dir_ / (a + ".trace")), HardwareRecord(dir_ / (b + ".trace")));
  }

  fs::path dir_;
};

class ImagesAgree : public BootFolders, public ::testing::WithParamInterface<std::tuple<BoardCase, int>> {};

TEST_P(ImagesAgree, BothBuildsLeaveTheSameArtifactsAndHardwareAccesses) {
  const auto& [board, seed] = GetParam();
  const fs::path host = Boot("host", board, seed);
  const fs::path efi = Boot("efi", board, seed);

  const std::string efiReport = sim::testing::FileText(efi / "report.txt");
  ASSERT_NE(std::string::npos, efiReport.find("Images: efi")) << efiReport;
  ASSERT_NE(std::string::npos, sim::testing::FileText(host / "report.txt").find("Images: host"));

  ExpectSameOutput("host", "efi");
}

// Every image runs away from its preferred base; loaded elsewhere again, the images still
// leave the same folder.
TEST_F(BootFolders, ImagesLoadedAtAnotherBaseLeaveTheSameArtifacts) {
  Boot("efi", kBoards[0], 0);
  Boot("efi", kBoards[0], 0, " --efi-base 0x40345000", "efi-moved");
  const std::regex at("  (\\w+) +sha256 \\w+  at 0x([0-9A-F]+) \\(preferred 0x([0-9A-F]+)\\)");
  std::map<std::string, std::string> bases;
  for (const char* run : {"efi", "efi-moved"}) {
    const std::string report = sim::testing::FileText(dir_ / run / "report.txt");
    int images = 0;
    for (std::sregex_iterator it(report.begin(), report.end(), at), end; it != end; ++it, ++images) {
      const std::string name = (*it)[1], base = (*it)[2];
      EXPECT_NE(base, (*it)[3].str()) << name << " is relocated";
      if (std::string(run) == "efi")
        bases[name] = base;
      else
        EXPECT_NE(bases[name], base) << name << " moved";
    }
    EXPECT_EQ(8, images) << report;
  }
  ExpectSameOutput("efi", "efi-moved");
}

// The report names the bytes that ran: each firmware image's SHA-256 is its file's.
TEST_F(BootFolders, TheReportNamesEachFirmwareImagesDigest) {
  const fs::path efi = Boot("efi", kBoards[0], 0);
  const std::string report = sim::testing::FileText(efi / "report.txt");
  int images = 0;
  for (const fs::directory_entry& file : fs::directory_iterator(BuildDir() + "/efi")) {
    if (file.path().extension() != ".efi") continue;
    const fs::path sum = dir_ / "sum";
    ASSERT_EQ(0, Shell("sha256sum " + file.path().string() + " >" + sum.string()));
    const std::string digest = sim::testing::FileText(sum).substr(0, 64);
    const std::string name = file.path().stem().string();
    EXPECT_TRUE(std::regex_search(report, std::regex("  " + name + " +sha256 " + digest + "  at 0x")))
        << name << " " << digest << "\n"
        << report;
    ++images;
  }
  EXPECT_EQ(8, images);
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<BoardCase, int>>& info) {
  return std::string(std::get<0>(info.param).name) + "_seed" + std::to_string(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(BoardsAndSeeds, ImagesAgree,
                         ::testing::Combine(::testing::ValuesIn(kBoards), ::testing::Range(0, 5)), CaseName);

}  // namespace
