// The order in which ready drivers start must not change what the security services
// decide: the default board booted with twenty seeds (four boardsim processes at a time)
// reports the same loads, statuses, deferred-list counts and measurement records.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string BuildDir() {
  const char* build = std::getenv("FW_BUILD_DIR");
  return build != nullptr ? build : "build";
}

std::string Slurp(const fs::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The report's lines from the heading `from` up to the next blank line.
std::string Section(const std::string& report, const std::string& from) {
  const std::size_t start = report.find("\n" + from);
  if (start == std::string::npos) return "";
  const std::size_t end = report.find("\n\n", start + 1);
  return report.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

// The driver names in the order the report lists their start.
std::string DispatchOrder(const std::string& report) {
  std::istringstream lines(Section(report, "Drivers, in dispatch order:"));
  std::string line, order;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string number, name;
    if (words >> number >> name && !number.empty() && std::isdigit(static_cast<unsigned char>(number[0])))
      order += name + " ";
  }
  return order;
}

TEST(ImageSourcesSeeds, TwentySeedsGiveTheSameDecisionsAndRecords) {
  const fs::path dir = fs::temp_directory_path() / ("image_sources_seeds_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string boardsim = BuildDir() + "/bin/boardsim";
  const std::string command = "seq 0 19 | xargs -P 4 -I{} sh -c '" + boardsim + " boot --seed {} --out " +
                              dir.string() + "/{} >" + dir.string() + "/{}.log 2>&1'";
  ASSERT_EQ(std::system(command.c_str()), 0) << Slurp(dir / "0.log");

  const std::string first = Slurp(dir / "0" / "report.txt");
  const std::string loads = Section(first, "Images from the board's image sources:");
  const std::string measured = Section(first, "Image measurement requests:");
  ASSERT_NE(loads.find("after SMM ready-to-lock: "), std::string::npos) << first;
  ASSERT_NE(measured.find("disk "), std::string::npos) << first;
  std::set<std::string> orders = {DispatchOrder(first)};
  for (int seed = 1; seed < 20; ++seed) {
    const std::string report = Slurp(dir / std::to_string(seed) / "report.txt");
    EXPECT_EQ(Section(report, "Images from the board's image sources:"), loads) << "seed " << seed;
    EXPECT_EQ(Section(report, "Image measurement requests:"), measured) << "seed " << seed;
    orders.insert(DispatchOrder(report));
  }
  // The seeds did reorder the drivers, or the comparison proves nothing.
  EXPECT_GT(orders.size(), 1u);
  EXPECT_EQ(orders.count(""), 0u);
  fs::remove_all(dir);
}

}  // namespace
