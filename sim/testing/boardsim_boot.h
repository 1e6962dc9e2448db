// Whole-process end-to-end tests: one `boardsim boot --images MODE` of the default board per
// image build and test process, made when a test first asks and shared by the rest, its
// output folder removed when the process ends.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "sim/boot/boot_session.h"

namespace sim::testing {

struct BoardsimBoot {
  std::filesystem::path dir;  // scratch folder; the artifacts are in dir / "out"
  std::string output;         // what boardsim printed (the report)
  int status = -1;            // its exit status
  std::filesystem::path Out() const { return dir / "out"; }
};

// `tag` names the scratch folder. FW_BUILD_DIR must name the build under test.
inline const BoardsimBoot& BootBoardsimOnce(ImageMode mode, const std::string& tag) {
  struct Boots {
    std::map<ImageMode, BoardsimBoot> by_mode;
    ~Boots() {
      std::error_code ec;
      for (const auto& [m, boot] : by_mode) std::filesystem::remove_all(boot.dir, ec);
    }
  };
  static Boots boots;
  auto found = boots.by_mode.find(mode);
  if (found != boots.by_mode.end()) return found->second;
  BoardsimBoot& boot = boots.by_mode[mode];
  namespace fs = std::filesystem;
  boot.dir = fs::temp_directory_path() / (tag + "_" + std::to_string(getpid()) + "_" + ImageModeName(mode));
  fs::create_directories(boot.dir);
  const char* build = std::getenv("FW_BUILD_DIR");
  if (build == nullptr) {
    boot.output = "FW_BUILD_DIR is not set";
    return boot;
  }
  const fs::path log = boot.dir / "boot.log";
  const std::string command = std::string(build) + "/bin/boardsim boot --images " + ImageModeName(mode) + " --out " +
                              boot.Out().string() + " >" + log.string() + " 2>&1";
  const int raw = std::system(command.c_str());
  boot.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  boot.output = text.str();
  return boot;
}

}  // namespace sim::testing
