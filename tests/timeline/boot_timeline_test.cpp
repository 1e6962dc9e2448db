// `boardsim boot --timeline` on the default board: valid trace-event JSON, properly nested
// slices on every track, a track per driver and per phase, and each kind of slice present.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const char* const kDrivers[] = {"AmlNamePatcher", "PlatformServices", "ImageAuthPolicy", "HotPlugPadding",
                                "AcpiFixups",     "AcpiTableManager", "SetupDefaults",   "EntryListFilter"};
const char* const kPhases[] = {"start-up",      "PCI enumeration complete", "end of DXE", "SMM ready-to-lock",
                               "ready-to-boot", "exit boot services"};

struct Slice {
  double start, end;
  std::string name, category;
};

class BootTimeline : public ::testing::TestWithParam<const char*> {};

TEST_P(BootTimeline, DefaultBootIsValidNestedAndShowsEveryDriverAndPhase) {
  const fs::path dir =
      fs::temp_directory_path() / ("boot_timeline_" + std::string(GetParam()) + "_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string cmd = std::string(std::getenv("FW_BUILD_DIR")) + "/bin/boardsim boot --images " + GetParam() +
                          " --out " + (dir / "out").string() + " --timeline " + (dir / "t.json").string() +
                          " >/dev/null";
  ASSERT_EQ(0, std::system(cmd.c_str()));
  std::ifstream in(dir / "t.json");
  const json doc = json::parse(in, nullptr, /*allow_exceptions=*/false);
  ASSERT_FALSE(doc.is_discarded()) << "not valid JSON";

  std::map<int, std::string> tracks;
  std::map<std::string, std::vector<Slice>> slices;  // by track name
  for (const json& e : doc.at("traceEvents"))
    if (e.at("ph") == "M" && e.at("name") == "thread_name") tracks[e.at("tid")] = e.at("args").at("name");
  for (const json& e : doc.at("traceEvents")) {
    if (e.at("ph") != "X") continue;
    ASSERT_TRUE(tracks.count(e.at("tid"))) << e;
    const double ts = e.at("ts"), dur = e.at("dur");
    ASSERT_GE(dur, 0) << e;
    slices[tracks.at(e.at("tid"))].push_back({ts, ts + dur, e.at("name"), e.at("cat")});
  }

  // Nesting: sorted by start (longer first at equal starts), each slice ends inside every
  // slice still open when it starts.
  constexpr double kEps = 1e-6;
  for (auto& [track, list] : slices) {
    std::sort(list.begin(), list.end(),
              [](const Slice& a, const Slice& b) { return a.start != b.start ? a.start < b.start : a.end > b.end; });
    std::vector<const Slice*> open;
    for (const Slice& s : list) {
      while (!open.empty() && open.back()->end <= s.start + kEps && open.back()->end < s.end) open.pop_back();
      if (!open.empty())
        EXPECT_LE(s.end, open.back()->end + kEps)
            << track << ": " << s.name << " ends after " << open.back()->name << " that contains its start";
      open.push_back(&s);
    }
  }

  auto has = [&](const std::string& track, const std::string& category, const std::string& name = "") {
    if (!slices.count(track)) return false;
    return std::any_of(slices.at(track).begin(), slices.at(track).end(), [&](const Slice& s) {
      return s.category == category && (name.empty() || s.name.find(name) != std::string::npos);
    });
  };
  for (const char* phase : kPhases) EXPECT_TRUE(has(std::string("phase: ") + phase, "phase", phase)) << phase;
  for (const char* driver : kDrivers) EXPECT_TRUE(has(driver, "entry point", "DriverEntry")) << driver;
  // The table store installs its protocols; its client finds them and patches the DSDT.
  EXPECT_TRUE(has("AcpiTableManager", "boot service", "InstallMultipleProtocolInterfaces"));
  EXPECT_TRUE(has("AmlNamePatcher", "boot service", "LocateProtocol"));
  // The time-base step of the frame polls the PM timer; AcpiTableManager's frame has none.
  EXPECT_TRUE(has("AmlNamePatcher", "hardware wait", "PM timer wait"));
  EXPECT_FALSE(has("AcpiTableManager", "hardware wait", "PM timer wait"));

  // Every notification the report counts is a slice on its driver's track, and no more.
  std::ifstream report(dir / "out" / "report.txt");
  std::string line;
  bool inHandlers = false;
  std::map<std::string, int> counted, sliced;
  while (std::getline(report, line)) {
    if (line.rfind("Event handlers", 0) == 0)
      inHandlers = true;
    else if (inHandlers && line.rfind("Driver work:", 0) == 0)
      break;
    else if (inHandlers && line != "  none") {
      std::istringstream row(line);
      std::string driver, event, word;
      int calls = 0;
      row >> driver;
      while (row >> word && !std::isdigit(static_cast<unsigned char>(word[0])))
        event += (event.empty() ? "" : " ") + word;
      calls = std::stoi(word);
      counted[driver + "/notify " + event] += calls;
    }
  }
  ASSERT_TRUE(inHandlers) << "report has no event handler section";
  for (const auto& [track, list] : slices)
    for (const Slice& s : list)
      if (s.category == "event notification") ++sliced[track + "/" + s.name];
  EXPECT_EQ(counted, sliced);
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Images, BootTimeline, ::testing::Values("host", "efi"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
