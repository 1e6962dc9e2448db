// Real machines' ACPI tables handed over whole to the default board, as a firmware
// engineer asks what the drivers would do with a machine's tables: its acpidump.txt with
// `boardsim boot --acpidump`, and its tables cut into files listed in a board file, each
// in both builds of the drivers. Every boot ends with nothing noticed by the simulator
// and the same artifacts; the published tables pass the project's checker and iasl.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "sim/acpi/acpi_artifacts.h"
#include "sim/acpi/acpi_checker.h"
#include "sim/acpi/acpidump_text.h"
#include "sim/acpi/table_placer.h"
#include "sim/board/default_board.h"
#include "sim/testing/boardsim_boot.h"
#include "sim/testing/corpus_machines.h"
#include "sim/testing/file_text.h"
#include "sim/testing/image_modes.h"
#include "sim/testing/output_folders.h"

namespace fs = std::filesystem;

namespace {

// Beside the source tree; fixed at build time because the list of machines is read when
// CTest discovers the tests. The corpus is read in place, never copied.
fs::path CorpusDir() { return fs::path(ACPI_CORPUS_DIR); }

int Shell(const std::string& command, std::string* output) {
  const fs::path log = fs::temp_directory_path() / ("real_machines_" + std::to_string(getpid()) + ".log");
  const int raw = std::system((command + " >" + log.string() + " 2>&1").c_str());
  *output = sim::testing::FileText(log);
  fs::remove(log);
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

class RealMachineHandOver : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    machine_ = CorpusDir() / GetParam();
    if (!fs::is_regular_file(machine_ / "acpidump.txt")) GTEST_SKIP() << "no corpus machine at " << machine_;
    dir_ = fs::temp_directory_path() / ("real_machine_" + std::to_string(getpid()) + "_" + GetParam());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // The default board with the machine's table files in place of its own, in the order
  // of its acpidump.txt (the corpus names a repeated signature's files SSDT.dat,
  // SSDT1.dat, ... in that order, as the boot's own artifacts are named).
  fs::path WriteBoardFile() const {
    std::vector<sim::DumpedTable> order;
    std::istringstream dump(sim::testing::FileText(machine_ / "acpidump.txt"));
    static const std::regex header("^(.{4}) @ 0x[0-9A-F]{16}$");
    std::smatch m;
    for (std::string line; std::getline(dump, line);)
      if (std::regex_match(line, m, header)) order.push_back({m[1].str(), 0, {}});
    nlohmann::json tables = nlohmann::json::array();
    for (const std::string& name : sim::DumpFileNames(order)) tables.push_back((machine_ / name).string());
    nlohmann::json board = nlohmann::json::parse(sim::DefaultBoardJson());
    for (nlohmann::json& hob : board["hobs"]["list"])
      if (hob["type"] == "acpi_tables") hob["tables"] = tables;
    const fs::path file = dir_ / "board.json";
    std::ofstream(file) << board.dump(1);
    return file;
  }

  fs::path machine_, dir_;
};

TEST_P(RealMachineHandOver, BootsInBothBuildsAndBothFormsWithTheSameArtifactsAndNothingNoticed) {
  const std::string forms[] = {"--acpidump " + (machine_ / "acpidump.txt").string(),
                               "--board " + WriteBoardFile().string()};
  // The four boots run at once: each is a process of its own.
  std::map<std::string, std::future<sim::testing::BoardsimBoot>> boots;
  for (int form = 0; form < 2; ++form)
    for (const sim::ImageMode mode : {sim::ImageMode::kHost, sim::ImageMode::kEfi}) {
      const std::string name = std::string(form == 0 ? "acpidump" : "board") + "-" + sim::ImageModeName(mode);
      boots[name] = std::async(std::launch::async, [this, mode, name, args = forms[form]] {
        return sim::testing::BootBoardsim(mode, args, dir_ / name);
      });
    }
  std::map<std::string, sim::testing::BoardsimBoot> done;
  for (auto& [name, boot] : boots) done[name] = boot.get();
  for (const auto& [name, boot] : done) {
    ASSERT_EQ(0, boot.status) << name << "\n" << boot.output;
    const std::string report = sim::testing::FileText(boot.Out() / "report.txt");
    EXPECT_NE(std::string::npos, report.find("Problems noticed by the simulator: none\n")) << name;
    // The machine's FPDT points at its own performance table; the hand-over carries one.
    EXPECT_EQ(fs::exists(machine_ / "FPDT.dat"),
              report.find("ACPI hand-over: FPDT: the basic boot performance table pointer") != std::string::npos)
        << name;
  }
  // Both builds leave the same folder, and both forms are the same hand-over.
  EXPECT_GE(sim::testing::ExpectSameOutputFolders(done["acpidump-host"].Out(), done["acpidump-efi"].Out()), 5);
  EXPECT_GE(sim::testing::ExpectSameOutputFolders(done["board-host"].Out(), done["board-efi"].Out()), 5);
  EXPECT_GE(sim::testing::ExpectSameOutputFolders(done["acpidump-host"].Out(), done["board-host"].Out()), 5);

  // iasl disassembles every published table without a checksum or length complaint.
  const fs::path acpi = done["acpidump-host"].Out() / "acpi";
  std::string out;
  if (Shell("command -v iasl", &out) != 0) GTEST_SKIP() << "iasl is not installed";
  int disassembled = 0;
  for (const auto& e : fs::directory_iterator(acpi)) {
    const std::string name = e.path().filename().string();
    if (e.path().extension() != ".dat" || name == "RSDP.dat") continue;  // iasl does not read a bare RSDP
    ASSERT_EQ(0, Shell("cd " + acpi.string() + " && iasl -d " + name, &out)) << name << "\n" << out;
    EXPECT_EQ(std::string::npos, out.find("Incorrect checksum")) << name << "\n" << out;
    EXPECT_EQ(std::string::npos, out.find("Error")) << name << "\n" << out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("ACPI: [A-Z0-9_!]{4} 0x[0-9A-F]{16} ([0-9A-F]{6})")))
        << name << "\n"
        << out;
    EXPECT_EQ(fs::file_size(e.path()), std::stoull(m[1].str(), nullptr, 16)) << name;
    ++disassembled;
  }
  EXPECT_GE(disassembled, 10);
}

TEST_P(RealMachineHandOver, ThePublishedTablesPassTheCheckerWithEveryHandedOverTable) {
  std::string error;
  const auto dumped = sim::ReadAcpidumpFile(machine_ / "acpidump.txt", &error);
  ASSERT_TRUE(dumped) << error;
  std::vector<sim::AcpiTableBytes> tables;
  for (const sim::AcpidumpTable& t : *dumped) tables.push_back({t.signature, t.bytes});
  sim::Board board = sim::DefaultBoard();
  sim::HandOverTables(board, tables);
  auto s = sim::BootSession::Create(board, sim::testing::BuildBootOptions(sim::ImageMode::kHost), &error);
  ASSERT_NE(nullptr, s) << error;
  const sim::BootReport report = s->Run();
  EXPECT_TRUE(report.problems.empty()) << report.problems.front();
  const sim::AcpiCheck check = sim::CheckAcpiTables(s->core());
  EXPECT_TRUE(check.ok()) << check.Summary();

  // Every handed-over table is published, byte for byte past its checksum, apart from
  // the FADT's links, the FPDT's pointers, the DSDT names the drivers patch and a PHAT's
  // board health record, which PlatformServices updates in the first PHAT it finds.
  std::vector<std::string> problems;
  const auto published = sim::CollectPublishedTables(s->core(), &problems, &error);
  ASSERT_TRUE(published) << error;
  EXPECT_TRUE(problems.empty()) << problems.front();
  for (const sim::AcpiTableBytes& t : tables) {
    if (t.name == "RSDP" || t.name == "XSDT" || t.name == "RSDT") continue;
    const bool changed = t.name == "FACP" || t.name == "FPDT" || t.name == "DSDT" || t.name == "PHAT";
    const auto same = std::find_if(published->begin(), published->end(), [&](const sim::DumpedTable& p) {
      return p.signature == t.name && p.bytes.size() == t.bytes.size() &&
             (changed || std::equal(t.bytes.begin() + 10, t.bytes.end(), p.bytes.begin() + 10));
    });
    EXPECT_NE(published->end(), same) << t.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, RealMachineHandOver, ::testing::ValuesIn(sim::testing::CorpusMachines(CorpusDir())),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return sim::testing::MachineTestName(info.param);
                         });

}  // namespace
