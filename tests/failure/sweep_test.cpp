// A sampled sweep of the default board: every 40th service call of a clean boot, and the
// first call of each service, failed in turn; the drivers survive each one.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "sim/testing/image_modes.h"

namespace {

using sim::ImageMode;

class SampledSweep : public ::testing::TestWithParam<ImageMode> {};

TEST_P(SampledSweep, TheDefaultBoardSurvivesEveryFailurePoint) {
  const char* build = std::getenv("FW_BUILD_DIR");
  ASSERT_NE(nullptr, build);
  const auto log = std::filesystem::temp_directory_path() /
                   ("sweep_" + std::to_string(getpid()) + "_" + sim::ImageModeName(GetParam()) + ".txt");
  const std::string command = std::string(build) + "/bin/boardsim sweep --every 40 --jobs 3 --images " +
                              sim::ImageModeName(GetParam()) + " >" + log.string() + " 2>/dev/null";
  const int raw = std::system(command.c_str());
  std::stringstream text;
  text << std::ifstream(log).rdbuf();
  std::filesystem::remove(log);
  const std::string out = text.str();
  ASSERT_TRUE(WIFEXITED(raw)) << out;
  EXPECT_EQ(0, WEXITSTATUS(raw)) << out;
  // One line per failure point, then the summary, whose figures add up.
  const std::regex line(R"(call \d+  \w+ [\w.]+ EFI_\w+  (handled|surfaced( \(.*\))?)\n)");
  const std::regex summary(R"(sweep: (\d+) calls, (\d+) handled, (\d+) surfaced, 0 faults\n$)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, summary)) << out;
  const int points = std::stoi(m[1]), handled = std::stoi(m[2]), surfaced = std::stoi(m[3]);
  EXPECT_EQ(points, handled + surfaced);
  EXPECT_GT(points, 30);  // every 40th of more than a thousand calls, and the first of each service
  int lines = 0;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it) ++lines;
  EXPECT_EQ(points, lines) << out;
}

INSTANTIATE_WITH_BOTH_IMAGE_MODES(SampledSweep);

}  // namespace
