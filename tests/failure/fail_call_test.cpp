// Failure injection: the N-th service call of driver code fails with the service's own
// failure, or with the status asked for, without the service doing its work; a number
// past the calls of the boot is an error of the command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "sim/board/default_board.h"
#include "sim/cost/service_failures.h"
#include "sim/testing/boardsim_boot.h"
#include "sim/testing/image_modes.h"
#include "sim/trace/text.h"

namespace {

using sim::ImageMode;
using sim::ServiceFailures;

struct Boot {
  sim::BootReport report;
  std::vector<std::string> counted;    // the service of each counted call
  std::vector<std::string> variables;  // each variable's name and bytes after the boot
};

Boot BootWith(ImageMode mode, std::uint64_t failCall, std::optional<std::uint64_t> status = std::nullopt) {
  sim::BootOptions options = sim::testing::BuildBootOptions(mode);
  options.fail_call = failCall;
  options.fail_status = status;
  std::string error;
  Boot boot;
  auto s = sim::BootSession::Create(sim::DefaultBoard(), options, &error);
  if (!s) {
    ADD_FAILURE() << error;
    return boot;
  }
  boot.report = s->Run();
  for (const char* service : ServiceFailures::Counted()) boot.counted.push_back(service);
  for (const sim::VariableRecord& v : s->variables().List())
    boot.variables.push_back(std::string(v.name.begin(), v.name.end()) + " " +
                             std::string(v.data.begin(), v.data.end()));
  return boot;
}

class FailCall : public ::testing::TestWithParam<ImageMode> {
 protected:
  // A boot that fails nothing (its number is past every call): the calls in order.
  static const Boot& Clean(ImageMode mode) {
    static std::map<ImageMode, Boot> clean;
    auto it = clean.find(mode);
    if (it == clean.end()) it = clean.emplace(mode, BootWith(mode, ~std::uint64_t{0})).first;
    return it->second;
  }
};

TEST_P(FailCall, ACleanBootCountsCallsAndFailsNothing) {
  const Boot& clean = Clean(GetParam());
  EXPECT_FALSE(clean.report.injected);
  EXPECT_TRUE(clean.report.problems.empty());
  ASSERT_GT(clean.report.service_calls, 100u);
  EXPECT_EQ(clean.report.service_calls, clean.counted.size());
  // Services without a failure of their own are not counted.
  for (const std::string& service : clean.counted)
    EXPECT_TRUE(ServiceFailures::DefaultFailure(service.c_str()).has_value()) << service;
  EXPECT_EQ(0, std::count(clean.counted.begin(), clean.counted.end(), "SignalEvent"));
}

// The first call of each service named fails with the failure that service documents.
TEST_P(FailCall, EachServiceFailsWithItsOwnFailureByDefault) {
  const Boot& clean = Clean(GetParam());
  const struct {
    const char* service;
    EFI_STATUS status;
  } kCases[] = {
      {"AllocatePool", EFI_OUT_OF_RESOURCES},
      {"AllocatePages", EFI_OUT_OF_RESOURCES},
      {"CreateEventEx", EFI_OUT_OF_RESOURCES},
      {"InstallProtocolInterface", EFI_OUT_OF_RESOURCES},
      {"LocateProtocol", EFI_NOT_FOUND},
      {"GetVariable", EFI_NOT_FOUND},
      {"SetVariable", EFI_DEVICE_ERROR},
      // Platform protocols the drivers call count as services too.
      {"Pcd.Set8", EFI_NOT_FOUND},
      {"S3SaveState.Write", EFI_OUT_OF_RESOURCES},
      {"Smbios.Add", EFI_OUT_OF_RESOURCES},
      {"Tcg2.HashLogExtendEvent", EFI_DEVICE_ERROR},
      {"StatusCode.Register", EFI_OUT_OF_RESOURCES},
  };
  for (const auto& c : kCases) {
    const auto at = std::find(clean.counted.begin(), clean.counted.end(), c.service);
    ASSERT_NE(clean.counted.end(), at) << c.service << " is never called";
    const std::uint64_t n = static_cast<std::uint64_t>(at - clean.counted.begin()) + 1;
    const Boot failed = BootWith(GetParam(), n);
    ASSERT_TRUE(failed.report.injected) << c.service;
    const std::string expected = "call " + std::to_string(n) + ": " + c.service + " by ";
    EXPECT_EQ(0u, failed.report.injected->find(expected)) << *failed.report.injected;
    EXPECT_NE(std::string::npos,
              failed.report.injected->find(" returned " + sim::StatusText(c.status) + " without doing its work"))
        << *failed.report.injected;
    // The calls before it are those of the clean boot.
    ASSERT_GE(failed.counted.size(), n);
    EXPECT_TRUE(std::equal(clean.counted.begin(), at + 1, failed.counted.begin())) << c.service;
  }
}

TEST_P(FailCall, TheStatusAskedForIsReturnedAndTheWriteIsNotMade) {
  const Boot& clean = Clean(GetParam());
  const auto at = std::find(clean.counted.begin(), clean.counted.end(), "SetVariable");
  ASSERT_NE(clean.counted.end(), at);
  const std::uint64_t n = static_cast<std::uint64_t>(at - clean.counted.begin()) + 1;
  const Boot failed = BootWith(GetParam(), n, EFI_WRITE_PROTECTED);
  ASSERT_TRUE(failed.report.injected);
  EXPECT_NE(std::string::npos, failed.report.injected->find("SetVariable by "));
  EXPECT_NE(std::string::npos, failed.report.injected->find("returned EFI_WRITE_PROTECTED"));
  // The first write of the boot did not happen: the store ends differently.
  EXPECT_NE(clean.variables, failed.variables);
}

INSTANTIATE_WITH_BOTH_IMAGE_MODES(FailCall);

// The command line: the report names the failed call; bad or too large numbers are
// errors of the command line.
TEST(FailCallCommandLine, ReportsTheCallAndRefusesBadNumbers) {
  const auto dir = std::filesystem::temp_directory_path() / ("fail_call_" + std::to_string(getpid()));
  const sim::testing::BoardsimBoot failed =
      sim::testing::BootBoardsim(ImageMode::kHost, "--fail-call 1:NOT_FOUND", dir);
  EXPECT_NE(std::string::npos, failed.output.find("Injected failure: call 1: ")) << failed.output;
  EXPECT_NE(std::string::npos, failed.output.find("returned EFI_NOT_FOUND without doing its work"));
  const struct {
    const char* value;
    const char* message;
  } kBad[] = {
      {"99999999", "--fail-call 99999999: the boot made only "},
      {"0", "must be N or N:STATUS"},
      {"x", "must be N or N:STATUS"},
      {"3:NO_SUCH_STATUS", "must be N or N:STATUS"},
      {"3:0x5", "must be N or N:STATUS"},  // not an error status
  };
  for (const auto& b : kBad) {
    const sim::testing::BoardsimBoot boot =
        sim::testing::BootBoardsim(ImageMode::kHost, std::string("--fail-call ") + b.value, dir / b.value);
    EXPECT_EQ(2, boot.status) << b.value << ": " << boot.output;
    EXPECT_NE(std::string::npos, boot.output.find(b.message)) << b.value << ": " << boot.output;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
