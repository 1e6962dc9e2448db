// The boot chart: `boardsim boot --plot` on the default board is well-formed SVG with one
// row per driver that ran and one band per phase, whose bars are exactly the timeline's
// entry points and notifications; and drawn from hand-made records it stays correct for
// long names, hundreds of notifications, names that need escaping and a driver that halts.
#include "sim/timeline/boot_chart.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <tuple>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// An SVG document and XPath queries over it (the svg prefix names SVG's namespace).
class Svg {
 public:
  explicit Svg(const std::string& text) {
    doc_ = xmlReadMemory(text.data(), static_cast<int>(text.size()), "chart.svg", nullptr, XML_PARSE_NONET);
    if (doc_ != nullptr) {
      ctx_ = xmlXPathNewContext(doc_);
      xmlXPathRegisterNs(ctx_, BAD_CAST "s", BAD_CAST "http://www.w3.org/2000/svg");
    }
  }
  ~Svg() {
    if (ctx_ != nullptr) xmlXPathFreeContext(ctx_);
    if (doc_ != nullptr) xmlFreeDoc(doc_);
  }
  bool ok() const { return doc_ != nullptr; }
  // Each node's attributes, for the nodes `xpath` selects.
  std::vector<std::map<std::string, std::string>> Nodes(const std::string& xpath) const {
    std::vector<std::map<std::string, std::string>> out;
    xmlXPathObjectPtr r = xmlXPathEvalExpression(BAD_CAST xpath.c_str(), ctx_);
    if (r == nullptr) return out;
    for (int i = 0; r->nodesetval != nullptr && i < r->nodesetval->nodeNr; ++i) {
      std::map<std::string, std::string> attrs;
      for (xmlAttrPtr a = r->nodesetval->nodeTab[i]->properties; a != nullptr; a = a->next) {
        xmlChar* v = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(a));
        attrs[reinterpret_cast<const char*>(a->name)] = reinterpret_cast<const char*>(v);
        xmlFree(v);
      }
      xmlChar* text = xmlNodeGetContent(r->nodesetval->nodeTab[i]);
      attrs["#text"] = reinterpret_cast<const char*>(text);
      xmlFree(text);
      out.push_back(std::move(attrs));
    }
    xmlXPathFreeObject(r);
    return out;
  }

 private:
  xmlDocPtr doc_ = nullptr;
  xmlXPathContextPtr ctx_ = nullptr;
};

std::string ReadFile(const fs::path& p) {
  std::stringstream s;
  s << std::ifstream(p).rdbuf();
  return s.str();
}

class BootChart : public ::testing::TestWithParam<const char*> {};

TEST_P(BootChart, TheDefaultBoardsChartMatchesItsTimeline) {
  const fs::path dir =
      fs::temp_directory_path() / ("boot_chart_" + std::string(GetParam()) + "_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string cmd = std::string(std::getenv("FW_BUILD_DIR")) + "/bin/boardsim boot --images " + GetParam() +
                          " --out " + (dir / "out").string() + " --timeline " + (dir / "t.json").string() + " --plot " +
                          (dir / "chart.svg").string() + " >/dev/null";
  ASSERT_EQ(0, std::system(cmd.c_str()));
  const Svg svg(ReadFile(dir / "chart.svg"));
  ASSERT_TRUE(svg.ok()) << "not well-formed XML";
  const json timeline = json::parse(ReadFile(dir / "t.json"));
  fs::remove_all(dir);

  // The timeline's tracks and its drawn slices: (track, category, start ns, duration ns).
  std::map<int, std::string> tracks;
  for (const json& e : timeline.at("traceEvents"))
    if (e.at("ph") == "M" && e.at("name") == "thread_name") tracks[e.at("tid")] = e.at("args").at("name");
  using Key = std::tuple<std::string, std::string, std::uint64_t, std::uint64_t>;
  std::set<Key> expected;
  std::set<std::string> drivers, phases;
  for (const json& e : timeline.at("traceEvents")) {
    if (e.at("ph") != "X") continue;
    const std::string track = tracks.at(e.at("tid")), category = e.at("cat");
    const auto ns = [](double us) { return static_cast<std::uint64_t>(std::llround(us * 1000)); };
    if (category == "entry point") drivers.insert(track);
    if (category == "phase") phases.insert(e.at("name"));
    if (category == "entry point" || category == "event notification" || category == "phase")
      expected.insert({track, category, ns(e.at("ts")), ns(e.at("dur"))});
  }
  ASSERT_EQ(8u, drivers.size());

  // One row per driver that ran, one band and one row per phase.
  std::set<std::string> rows;
  for (const auto& g : svg.Nodes("//s:g[@class='driver-row']")) rows.insert(g.at("data-track"));
  EXPECT_EQ(drivers, rows);
  std::set<std::string> bands;
  for (const auto& b : svg.Nodes("//s:rect[@class='phase-band']")) bands.insert(b.at("data-phase"));
  EXPECT_EQ(phases, bands);
  EXPECT_EQ(phases.size(), svg.Nodes("//s:g[@class='phase-row']").size());

  // The bars are the timeline's slices, extent for extent (calls from the platform aside).
  std::set<Key> drawn;
  for (const auto& g : svg.Nodes("//s:g")) {
    if (!g.count("data-track")) continue;
    const std::string xpath = "//s:g[@data-track='" + g.at("data-track") + "']/s:rect[@class='bar']";
    for (const auto& bar : svg.Nodes(xpath))
      if (bar.at("data-category") != "protocol call")
        drawn.insert({g.at("data-track"), bar.at("data-category"), std::stoull(bar.at("data-start-ns")),
                      std::stoull(bar.at("data-duration-ns"))});
  }
  EXPECT_EQ(expected, drawn);
  // Each driver's host CPU stands beside its name.
  EXPECT_EQ(8u, svg.Nodes("//s:g[@class='driver-row']/s:text[contains(., 'ms cpu')]").size());
}

INSTANTIATE_TEST_SUITE_P(Images, BootChart, ::testing::Values("host", "efi"));

TEST(BootChartRecords, LongNamesManyNotificationsEscapesAndAHalt) {
  sim::TimelineRecords r;
  const std::string longName = "AVeryLongDriverNameThatGoesOnAndOnPastTheLabelColumn";
  const std::string odd = "Drv<&\">";
  r.tracks = {"phase: start-up", longName, odd, "simulator"};
  r.events.push_back({"phase: start-up", "start-up", "phase", 'X', 0, 1'000'000});
  r.events.push_back({longName, "DriverEntry", "entry point", 'X', 1000, 5000});
  r.events.push_back({longName, "PCD Get8", "protocol call", 'X', 2000, 100});  // a call out: no bar of its own
  for (std::uint64_t i = 0; i < 300; ++i)
    r.events.push_back({odd, "notify timer", "event notification", 'X', 10000 + i * 3000, 1000});
  r.events.push_back({odd, "TPM wait (4 reads)", "hardware wait", 'X', 10100, 200});
  r.events.push_back({odd, "TPM wait (2 reads)", "hardware wait", 'X', 10300, 100});  // touches: one shaded rect
  r.events.push_back({odd, "halt", "reset", 'i', 950000, 0});
  r.events.push_back({"simulator", "bad free", "fault", 'i', 960000, 0});
  const std::string text = sim::BootChartSvg(r, {{longName, 1.5}}, "a <hostile> board & more");
  const Svg svg(text);
  ASSERT_TRUE(svg.ok()) << "not well-formed XML";

  const auto rows = svg.Nodes("//s:g[@class='driver-row']");
  ASSERT_EQ(3u, rows.size());
  EXPECT_EQ(odd, rows[1].at("data-track"));
  // The long name is shortened on the chart and whole in its tooltip.
  const auto labels = svg.Nodes("//s:g[@class='driver-row']/s:text");
  ASSERT_FALSE(labels.empty());
  EXPECT_NE(0u, labels[0].at("#text").rfind(longName, 0)) << "the label is shortened";
  EXPECT_NE(std::string::npos, labels[0].at("#text").find(longName)) << "the tooltip holds the whole name";
  EXPECT_EQ(1u, svg.Nodes("//s:g[@data-track='" + longName + "']/s:rect[@class='bar']").size());
  EXPECT_EQ(1u, svg.Nodes("//s:g[@data-track='" + longName + "']/s:text[contains(., '1.50 ms cpu')]").size());
  EXPECT_EQ(300u, svg.Nodes("//s:g[@data-track='Drv<&\"" + std::string(">']/s:rect[@class='bar']")).size());
  const auto waits = svg.Nodes("//s:rect[@class='wait']");
  ASSERT_EQ(1u, waits.size());
  EXPECT_EQ("2", waits[0].at("data-count"));
  EXPECT_EQ(2u, svg.Nodes("//s:path[@class='fault']").size());
}

}  // namespace
