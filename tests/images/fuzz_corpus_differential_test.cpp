// The whole-boot fuzzer's corpus booted as a user reproduces an input: `boardsim boot
// --fuzz-input FILE` in both image modes. Both builds run the same code on the same
// hostile board, so every artifact must agree and the simulator must notice nothing; a
// difference is a fault in one build (an uninitialised read, undefined behaviour the two
// compilers treat differently).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/testing/boardsim_boot.h"
#include "sim/testing/output_folders.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> CorpusInputs() {
  std::vector<std::string> inputs;
  for (const auto& e : fs::directory_iterator(fs::path(FW_SOURCE_DIR) / "fuzz" / "whole_boot" / "corpus"))
    if (e.is_regular_file()) inputs.push_back(e.path().filename().string());
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

class FuzzCorpusBoots : public ::testing::TestWithParam<std::string> {};

TEST_P(FuzzCorpusBoots, BothBuildsAgreeAndNothingIsNoticed) {
  const fs::path input = fs::path(FW_SOURCE_DIR) / "fuzz" / "whole_boot" / "corpus" / GetParam();
  const fs::path scratch = fs::temp_directory_path() / ("fuzz_corpus_" + GetParam() + "_" + std::to_string(getpid()));
  fs::remove_all(scratch);
  const std::string args = "--fuzz-input '" + input.string() + "'";
  const sim::testing::BoardsimBoot host = sim::testing::BootBoardsim(sim::ImageMode::kHost, args, scratch / "host");
  const sim::testing::BoardsimBoot efi = sim::testing::BootBoardsim(sim::ImageMode::kEfi, args, scratch / "efi");
  EXPECT_EQ(0, host.status) << host.output;
  EXPECT_EQ(0, efi.status) << efi.output;
  EXPECT_GT(sim::testing::ExpectSameOutputFolders(host.Out(), efi.Out()), 0);
  if (!HasFailure()) fs::remove_all(scratch);
}

std::string InputName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = info.param;
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Corpus, FuzzCorpusBoots, ::testing::ValuesIn(CorpusInputs()), InputName);

}  // namespace
