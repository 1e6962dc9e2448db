// Whole-process tests that compare what two boots wrote: the same files in both output
// folders, each byte for byte, but the report less what legitimately differs between the
// builds of the drivers (its image section and host-CPU times) and the variable store
// itself (compared through its listing, variables.txt).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "sim/testing/file_text.h"

namespace sim::testing {

// The report without its image section (mode, digests, load addresses) and host-CPU column.
inline std::string ComparableReport(const std::string& text) {
  std::istringstream in(text);
  std::string line, out;
  bool inImages = false;
  static const std::regex hostCpu(R"((\d+\.\d+ us)\s+\d+\.\d+ ms)");
  static const std::regex handlerCpu(R"(\s+\d+\.\d+ ms host cpu)");
  while (std::getline(in, line)) {
    if (line.rfind("Images: ", 0) == 0) inImages = true;
    if (inImages) {
      if (line.empty()) inImages = false;
      continue;
    }
    out += std::regex_replace(std::regex_replace(line, hostCpu, "$1"), handlerCpu, " host cpu") + "\n";
  }
  return out;
}

// Every regular file under `root`, relative to it.
inline std::set<std::filesystem::path> FilesUnder(const std::filesystem::path& root) {
  std::set<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (entry.is_regular_file()) files.insert(std::filesystem::relative(entry.path(), root));
  return files;
}

// Expects the two output folders to agree; returns how many files were compared.
inline int ExpectSameOutputFolders(const std::filesystem::path& a, const std::filesystem::path& b) {
  const std::set<std::filesystem::path> aFiles = FilesUnder(a), bFiles = FilesUnder(b);
  EXPECT_EQ(aFiles, bFiles);
  int compared = 0;
  for (const std::filesystem::path& file : aFiles) {
    if (file == "varstore.sqlite" || bFiles.count(file) == 0) continue;
    const std::string x = FileText(a / file), y = FileText(b / file);
    if (file == "report.txt")
      EXPECT_EQ(ComparableReport(x), ComparableReport(y)) << file;
    else
      EXPECT_TRUE(x == y) << file << " differs between " << a << " and " << b;
    ++compared;
  }
  return compared;
}

}  // namespace sim::testing
