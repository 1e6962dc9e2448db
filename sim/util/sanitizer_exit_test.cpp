// A sanitizer report ends the process with the status the program chose, after its
// handler ran: what boardsim boot relies on to write its report when a driver's host
// image is caught out of bounds.
#include "sim/util/sanitizer_exit.h"

#include <gtest/gtest.h>
#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sim/core/asan.h"

namespace sim {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class SanitizerExit : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kAsanEnabled) GTEST_SKIP() << "a build without sanitizers has no reports to end on";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Named by the test, not the process: the death test's child is another process.
    marker_ = fs::temp_directory_path() /
              (std::string("sanitizer_exit_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove(marker_);
  }
  void TearDown() override { fs::remove(marker_); }

  // Sets a handler that leaves the marker file, then does what the sanitizer reports.
  void Provoke(bool withHandler, void (*fault)()) {
    if (withHandler) OnSanitizerReport([this] { std::ofstream(marker_) << "handled"; }, 3);
    fault();
  }

  fs::path marker_;
};

void HeapOverflow() {
  volatile char* p = new char[4];
  p[4] = 1;
  delete[] p;
}

void SignedOverflow() {
  volatile int big = INT_MAX;
  volatile int sum = big + 1;
  (void)sum;
}

TEST_F(SanitizerExit, AnAddressReportRunsTheHandlerAndEndsWithTheChosenStatus) {
  EXPECT_EXIT(Provoke(true, HeapOverflow), ::testing::ExitedWithCode(3), "heap-buffer-overflow");
  EXPECT_EQ("handled", Read(marker_));
}

TEST_F(SanitizerExit, AnUndefinedBehaviourReportRunsTheHandlerAndEndsWithTheChosenStatus) {
  EXPECT_EXIT(Provoke(true, SignedOverflow), ::testing::ExitedWithCode(3), "signed integer overflow");
  EXPECT_EQ("handled", Read(marker_));
}

TEST_F(SanitizerExit, WithoutAHandlerTheSanitizersOwnStatusStands) {
  EXPECT_EXIT(
      {
        OnSanitizerReport([this] { std::ofstream(marker_) << "handled"; }, 3);
        ClearSanitizerReportHandler();
        HeapOverflow();
      },
      ::testing::ExitedWithCode(1), "heap-buffer-overflow");
  EXPECT_FALSE(fs::exists(marker_));
}

}  // namespace
}  // namespace sim
