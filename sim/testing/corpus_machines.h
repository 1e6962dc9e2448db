// Tests over the real machines of a corpus folder (one folder per machine, read in place
// and never copied): one test parameter per machine, known when CTest discovers the tests.
#pragma once

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

namespace sim::testing {

// The machine folders' names, sorted; a single "absent" when there is no corpus, for the
// test to skip.
inline std::vector<std::string> CorpusMachines(const std::filesystem::path& corpus) {
  std::vector<std::string> machines;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(corpus, ec))
    if (e.is_directory()) machines.push_back(e.path().filename().string());
  std::sort(machines.begin(), machines.end());
  if (machines.empty()) machines.push_back("absent");
  return machines;
}

// A machine's folder name as a test name: letters and digits kept, the rest '_'.
inline std::string MachineTestName(std::string name) {
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

}  // namespace sim::testing
