// Whole-process end-to-end tests: `boardsim boot --images MODE` as a user runs it, its
// report and exit status kept, the artifacts in a scratch folder. BootBoardsimOnce boots
// the default board once per image build and test process, made when a test first asks
// and shared by the rest, its output folder removed when the process ends.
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

// Boots with `args` added to the command line (a board, an acpidump file...), into `dir`,
// which is created and left for the caller. FW_BUILD_DIR must name the build under test.
inline BoardsimBoot BootBoardsim(ImageMode mode, const std::string& args, const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  BoardsimBoot boot;
  boot.dir = dir;
  fs::create_directories(boot.dir);
  const char* build = std::getenv("FW_BUILD_DIR");
  if (build == nullptr) {
    boot.output = "FW_BUILD_DIR is not set";
    return boot;
  }
  const fs::path log = boot.dir / "boot.log";
  const std::string command = std::string(build) + "/bin/boardsim boot --images " + ImageModeName(mode) + " --out " +
                              boot.Out().string() + (args.empty() ? "" : " " + args) + " >" + log.string() + " 2>&1";
  const int raw = std::system(command.c_str());
  boot.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  boot.output = text.str();
  return boot;
}

// `tag` names the scratch folder.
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
  return boots.by_mode[mode] = BootBoardsim(mode, "",
                                            std::filesystem::temp_directory_path() /
                                                (tag + "_" + std::to_string(getpid()) + "_" + ImageModeName(mode)));
}

}  // namespace sim::testing
