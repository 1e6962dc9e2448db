// The output folder of a `boardsim boot`, read back for comparison with another boot's:
// every artifact but the SQLite store, with what a seed or the image mode may change
// taken out.
#pragma once

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "sim/testing/file_text.h"

namespace sim::testing {

// report.txt without what a seed or the image mode may change: the seed, the image
// section (mode, digests, load addresses), each driver's position in the dispatch order
// (rows are compared sorted by driver name) and host-CPU times.
inline std::string NormalizeReport(const std::string& text) {
  static const std::regex seed(R"(seed: \d+)");
  static const std::regex driverRow(R"(^  (\d+|-)\s+(\S+)(.*)$)");
  static const std::regex hostCpu(R"( *\d+\.\d+ ms host cpu)");
  static const std::regex rowCpu(R"(( us )\s*\d+\.\d+ ms  )");
  std::istringstream in(std::regex_replace(text, seed, "seed: S"));
  std::string line, out;
  std::map<std::string, std::string> rows;
  bool inDrivers = false, inImages = false;
  while (std::getline(in, line)) {
    if (line.rfind("Images: ", 0) == 0) inImages = true;
    if (inImages) {
      if (line.empty()) inImages = false;
      continue;
    }
    if (line.rfind("Drivers, in dispatch order", 0) == 0) {
      inDrivers = true;
      out += line + "\n";
      continue;
    }
    std::smatch m;
    if (inDrivers && line.rfind("  #", 0) != 0 && std::regex_match(line, m, driverRow)) {
      rows[m[2]] = std::regex_replace(std::string(m[3]), rowCpu, "$1<cpu>  ");
      continue;
    }
    if (inDrivers && line.empty()) {
      for (const auto& [name, row] : rows) out += "  " + name + row + "\n";
      rows.clear();
      inDrivers = false;
    }
    if (line.rfind("Driver work:", 0) == 0) continue;
    out += std::regex_replace(line, hostCpu, " <cpu> ms host cpu") + "\n";
  }
  return out;
}

// The virtual time at which a start-up step happens depends on which drivers started
// before it, so the progress codes and trace records are compared without their time.
inline std::string WithoutTimes(const std::string& text) {
  static const std::regex stamp(R"((^|\n)\d+ ns )");
  return std::regex_replace(text, stamp, "$1");
}

// Every file below `dir` by relative path (the SQLite store is compared through
// variables.txt, which lists every variable in it; its pages depend on write history).
inline std::map<std::string, std::string> BootArtifacts(const std::filesystem::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file() || e.path().extension() == ".sqlite") continue;
    const std::string rel = std::filesystem::relative(e.path(), dir).string();
    std::string content = FileText(e.path());
    if (rel == "report.txt") content = NormalizeReport(content);
    if (rel == "progress-codes.txt" || rel == "trace.txt") content = WithoutTimes(content);
    files[rel] = content;
  }
  return files;
}

}  // namespace sim::testing
