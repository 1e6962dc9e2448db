// Dispatch-order independence: the default board and the board variants the boot tests
// use, booted with seeds 0-19 (each seed shuffles the order among ready drivers) in both
// image modes, leave the same artifacts. The whole output folder of every boot is compared
// with the host build's seed 0; only what the seed and the mode themselves name in the
// report (the seed, the image section, each driver's position in the order), host-CPU
// times and the virtual time of start-up records may differ.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include "sim/testing/boot_artifacts.h"
#include "sim/testing/file_text.h"

namespace fs = std::filesystem;

namespace {

struct Variant {
  const char* name;
  const char* patch;  // merge patch onto the default board
  const char* file;   // or a board file of the source tree
};

struct Boot {
  std::string mode;
  int seed;
  fs::path out;
};

TEST(DispatchOrder, ArtifactsDoNotDependOnTheOrderAmongReadyDriversInEitherImageMode) {
  const fs::path source = std::getenv("FW_SOURCE_DIR");
  const std::string boardsim = std::string(std::getenv("FW_BUILD_DIR")) + "/bin/boardsim";
  const fs::path work = fs::temp_directory_path() / ("dispatch_order_" + std::to_string(getpid()));
  fs::remove_all(work);
  fs::create_directories(work);
  const nlohmann::json base = nlohmann::json::parse(std::ifstream(source / "sim/board/default_board.json"));
  const Variant variants[] = {
      {"default", "{}", nullptr},
      {"fixups-and-padding", R"({"drivers": ["AcpiFixups", "HotPlugPadding"]})", nullptr},
      {"table-manager", R"({"drivers": ["AcpiTableManager"]})", nullptr},
      {"board-type-5", nullptr, "sim/board/variants/board-type-5.json"},
  };
  // The boots are independent processes: a few run at a time.
  const unsigned parallel = std::clamp(std::thread::hardware_concurrency() / 2, 2u, 4u);
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    fs::path boardFile = source / (v.file != nullptr ? v.file : "");
    if (v.file == nullptr) {
      nlohmann::json board = base;
      board.merge_patch(nlohmann::json::parse(v.patch));
      boardFile = work / (std::string(v.name) + ".json");
      std::ofstream(boardFile) << board.dump();
    }
    fs::create_directories(work / v.name);
    std::vector<Boot> boots;
    for (const char* mode : {"host", "efi"})
      for (int seed = 0; seed < 20; ++seed)
        boots.push_back({mode, seed, work / v.name / (std::string(mode) + "-" + std::to_string(seed))});
    std::vector<int> status(boots.size(), -1);
    for (std::size_t next = 0; next < boots.size();) {
      std::vector<std::future<void>> running;
      for (; next < boots.size() && running.size() < parallel; ++next)
        running.push_back(std::async(std::launch::async, [&, next] {
          const Boot& b = boots[next];
          const std::string cmd = boardsim + " boot --board " + boardFile.string() + " --images " + b.mode +
                                  " --seed " + std::to_string(b.seed) + " --out " + b.out.string() + " >" +
                                  b.out.string() + ".log 2>&1";
          const int raw = std::system(cmd.c_str());
          status[next] = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        }));
      for (auto& r : running) r.get();
    }
    std::map<std::string, std::string> first;
    for (std::size_t i = 0; i < boots.size(); ++i) {
      const Boot& b = boots[i];
      const std::string which = b.mode + " seed " + std::to_string(b.seed);
      ASSERT_EQ(0, status[i]) << which << ": " << sim::testing::FileText(b.out.string() + ".log");
      const auto files = sim::testing::BootArtifacts(b.out);
      if (i == 0) {
        first = files;
        ASSERT_TRUE(first.count("report.txt"));
        continue;
      }
      for (const auto& [path, content] : first) {
        ASSERT_TRUE(files.count(path)) << which << " lacks " << path;
        EXPECT_EQ(content, files.at(path)) << which << ": " << path << " differs from host seed 0";
      }
      EXPECT_EQ(first.size(), files.size()) << which << " wrote other files";
    }
  }
  fs::remove_all(work);
}

}  // namespace
