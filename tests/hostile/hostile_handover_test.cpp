// Hand-overs that lie about their own sizes: configuration blocks stating more than their
// table holds, HOB lengths below a header, not a multiple of 8 or running past the list,
// an aperture HOB without a payload, a version HOB ending in a partial element, device
// paths whose nodes run past their bytes. Each board boots with `boardsim boot` in both
// image modes: the host build under AddressSanitizer exits cleanly, the simulator notices
// nothing, both builds leave the same artifacts, and where the lie only adds bytes the
// drivers must not read, the artifacts are the default board's.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "sim/board/default_board.h"
#include "sim/testing/boot_artifacts.h"
#include "sim/testing/file_text.h"
#include "support/uefi/guid.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The 16 bytes of a GUID as the firmware stores it, as a board's hex byte run.
std::string GuidBytes(const EFI_GUID& g) {
  std::uint8_t b[16];
  std::memcpy(b, &g, 16);
  std::string s;
  for (std::uint8_t v : b)
    s += std::string(s.empty() ? "" : " ") + "0123456789ABCDEF"[v >> 4] + "0123456789ABCDEF"[v & 15];
  return s;
}

// A protocol whose interface is a block table holding `tableSize` bytes (its header
// states that total and one block) with one block named `block` that states `stated`
// bytes, and `extra` data entries.
json LyingBlockTable(const char* protocol, const EFI_GUID& block, int tableSize, int stated,
                     json extra = json::array()) {
  json data = json::array({{{"offset", 2}, {"width", 2}, {"value", tableSize}},
                           {{"offset", 30}, {"width", 2}, {"value", 1}},
                           {{"offset", 38}, {"width", 2}, {"value", stated}},
                           {{"offset", 44}, {"bytes", GuidBytes(block)}}});
  for (const json& e : extra) data.push_back(e);
  return {{"guid", protocol}, {"size", tableSize}, {"data", data}};
}

// A GUID HOB of `size` payload bytes whose header states `length`.
json LyingHob(const char* guid, int size, int length, json data = json::array()) {
  return {{"type", "guid"}, {"guid", guid}, {"size", size}, {"length", length}, {"data", data}};
}

json HealthAdapter(const char* devicePath) {
  return {{"device_path", devicePath},
          {"blocks",
           {{{"type", "A30DFF09-56BF-4622-A9E7-399B0A79E7C7"},
             {"size", 36},
             {"data", {{{"offset", 3}, {"width", 1}, {"value", 1}}}}}}}};
}

void AppendHob(json& board, json hob) { board["hobs"]["list"].push_back(std::move(hob)); }

// A HOB whose length lies ends every walk of the list there: the HOBs after it, among them
// the firmware-volume descriptor table the simulator hands over after the board's HOBs,
// are seen by no driver, so no volume counts as trusted and their images wait for their
// signatures like any other.
constexpr const char* kNoVolumeTrusted =
    "  after the drivers: FvTool from trusted firmware volume, unsigned: EFI_ACCESS_DENIED";

struct Row {
  const char* name;
  std::function<void(json&)> edit;        // applied to the default board
  bool same_as_default;                   // the lie only adds bytes the drivers must not read
  std::vector<std::string> report_lines;  // lines the report must hold
  // With same_as_default: the findings the report lists where the default board's has none.
  std::vector<std::string> findings = {};
};

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      {"sa-port-block-states-more-than-its-table",
       [](json& b) {
         // The enable bytes 32-35 lie past the 30 bytes the table holds of the block.
         b["protocols"].push_back(LyingBlockTable("C6AA1F27-5597-4802-9F63-D62836598635",
                                                  "1ED2D6F1-A9D2-476E-8E74-ADD95B051082"_guid, 36 + 30, 0x100));
       },
       true,
       {}},
      {"padding-policy-block-states-more-than-its-table",
       [](json& b) {
         // A hot-plug port at 0:31.7 with the device-31 override switched on in "Setup":
         // its padding record (block bytes 36-43) lies past the 40 bytes the table holds.
         b["protocols"].push_back(LyingBlockTable("B0563C42-28EA-40E6-9984-D5BFF8B04056",
                                                  "196BF9E3-20D7-4B7B-89F9-31C27208C9B9"_guid, 36 + 40, 0x100));
         b["pcie_topology"].push_back({{"device", 31}, {"function", 7}, {"hot_plug", true}});
         for (json& v : b["variables"])
           if (v["name"] == "Setup")
             v["data"] = {{{"offset", 1947}, {"width", 1}, {"value", 1}},
                          {{"offset", 1997}, {"width", 1}, {"value", 1}},
                          {{"offset", 2472}, {"width", 1}, {"value", 1}}};
       },
       false,
       {}},
      {"audio-block-states-more-than-its-table",
       [](json& b) {
         // The audio words 28-47 end 8 bytes past the 40 bytes the table holds of the block.
         for (json& p : b["protocols"])
           if (p["guid"] == "543D5C93-6A28-4513-859A-82A7B912CBBE")
             p = LyingBlockTable("543D5C93-6A28-4513-859A-82A7B912CBBE", "22EFC2DE-66EB-412D-9717-E77AA14E8776"_guid,
                                 36 + 40, 48, {{{"offset", 36 + 28}, {"width", 4}, {"value", "0x0000000F"}}});
       },
       false,
       {}},
      {"hob-length-below-its-header",
       // A length of 4: the next header would be read from inside this one's.
       [](json& b) { AppendHob(b, LyingHob("0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0", 8, 4)); },
       false,
       {kNoVolumeTrusted}},
      {"hob-length-not-a-multiple-of-8",
       [](json& b) { AppendHob(b, LyingHob("0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0", 13, 24 + 13)); },
       false,
       {kNoVolumeTrusted}},
      {"cache-hob-running-past-the-list",
       [](json& b) {
         AppendHob(b, LyingHob("D805B74E-1460-4755-BB36-1E8C8AD678D7", 37, 0xFFF8,
                               {{{"offset", 0}, {"bytes", "00 00 00 00 01 80 01 40 01 40 01 20 00 20 00 00"}}}));
       },
       false,
       {kNoVolumeTrusted}},
      {"aperture-hob-stating-no-payload",
       // The byte after its stated end is 1, which asks for the large aperture; it also
       // starts an 8-byte HOB of type 1 that the walk steps over to the HOBs the simulator
       // adds after the board's (the firmware volume descriptor table).
       [](json& b) {
         AppendHob(
             b, LyingHob("3B682D57-D402-40A6-B134-A0C4F6311D09", 8, 24, {{{"offset", 0}, {"bytes", "01 00 08 00"}}}));
       },
       true,
       {}},
      {"version-hob-ending-in-a-partial-element",
       [](json& b) {
         // One element and 19 bytes, then a HOB of one element that must stay whole.
         AppendHob(b, {{"type", "guid"},
                       {"guid", "02700400-7D50-493B-8637-B6801EEEE305"},
                       {"size", 74},
                       {"data", {{{"offset", 2}, {"width", 2}, {"value", 74}}, {{"offset", 27}, {"bytes", "11"}}}}});
         AppendHob(b, {{"type", "guid"},
                       {"guid", "02700400-7D50-493B-8637-B6801EEEE305"},
                       {"size", 55},
                       {"data",
                        {{{"offset", 2}, {"width", 2}, {"value", 55}},
                         {{"offset", 27}, {"bytes", "AA BB CC DD 01 02 03 04 05 06 07 08 09 0A 0B 0C"}}}}});
       },
       false,
       {"  HOBs: firmware version HOB 1: its 47 element bytes end in 19 that are not a whole 28-byte element; they "
        "are ignored",
        // The default HOB's element, the whole one of HOB 1, HOB 2's in place, the adapter's.
        "  @36 type 0 length 124 revision 1: firmware versions, 4 element(s)",
        "    DDCCBBAA-0201-0403-0506-0708090A0B0C version 0x0000000000000000 producer 0x00000000"}},
      {"device-path-whose-first-node-length-lies",
       [](json& b) {
         b["platform_health"]["adapters"].push_back(HealthAdapter("02 01 40 00 D0 41 03 0A 00 00 00 00 7F FF 04 00"));
       },
       true,
       {},
       // The adapter's node has no text, so its health data has no record in "PHAT".
       {"  PHAT: adapter 3 (device path 02014000D041030A000000007FFF0400): health data of type "
        "A30DFF09-56BF-4622-A9E7-399B0A79E7C7 has no health record: the first node of its device path has no text"}},
      {"device-path-longer-than-its-bytes",
       [](json& b) {
         b["platform_health"]["adapters"].push_back(HealthAdapter("02 01 0C 00 D0 41 03 0A 00 00 00 00 01 01 06 00"));
       },
       true,
       {}},
  };
  return rows;
}

// Every artifact of `expected` is in `actual` with the same content, and no other.
void ExpectSameArtifacts(const std::map<std::string, std::string>& expected,
                         const std::map<std::string, std::string>& actual, const std::string& what) {
  for (const auto& [path, content] : expected) {
    ASSERT_TRUE(actual.count(path)) << "lacks " << path;
    EXPECT_EQ(content, actual.at(path)) << path << " differs from " << what;
  }
  EXPECT_EQ(expected.size(), actual.size()) << "other files than " << what;
}

struct Boot {
  std::string board;  // "default" or a row's name
  std::string mode;
  fs::path out;
  int status = -1;
};

TEST(HostileHandOver, EachBootsCleanAndAlikeInBothImageModes) {
  const std::string boardsim = std::string(std::getenv("FW_BUILD_DIR")) + "/bin/boardsim";
  const fs::path work = fs::temp_directory_path() / ("hostile_handover_" + std::to_string(getpid()));
  fs::remove_all(work);
  fs::create_directories(work);
  const json base = json::parse(sim::DefaultBoardJson());

  std::vector<std::pair<std::string, json>> boards = {{"default", base}};
  for (const Row& r : Rows()) {
    json board = base;
    r.edit(board);
    boards.emplace_back(r.name, board);
  }
  std::vector<Boot> boots;
  for (const auto& [name, board] : boards) {
    std::ofstream(work / (name + ".json")) << board.dump();
    for (const char* mode : {"host", "efi"}) boots.push_back({name, mode, work / (name + "-" + mode)});
  }
  // The boots are independent processes: a few run at a time.
  const unsigned parallel = std::clamp(std::thread::hardware_concurrency() / 2, 2u, 4u);
  for (std::size_t next = 0; next < boots.size();) {
    std::vector<std::future<void>> running;
    for (; next < boots.size() && running.size() < parallel; ++next)
      running.push_back(std::async(std::launch::async, [&, next] {
        Boot& b = boots[next];
        const std::string cmd = boardsim + " boot --board " + (work / (b.board + ".json")).string() + " --images " +
                                b.mode + " --out " + b.out.string() + " >" + b.out.string() + ".log 2>&1";
        const int raw = std::system(cmd.c_str());
        b.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
      }));
    for (auto& r : running) r.get();
  }

  std::map<std::string, std::map<std::string, std::string>> host;  // by board
  for (const Boot& b : boots) {
    SCOPED_TRACE(b.board + " " + b.mode);
    if (b.status != 0) {
      ADD_FAILURE() << "exit status " << b.status << ": " << sim::testing::FileText(b.out.string() + ".log");
      continue;
    }
    const std::string report = sim::testing::FileText(b.out / "report.txt");
    EXPECT_NE(std::string::npos, report.find("Problems noticed by the simulator: none\n")) << report;
    const auto files = sim::testing::BootArtifacts(b.out);
    if (b.mode == "host") {
      host[b.board] = files;
      continue;
    }
    ExpectSameArtifacts(host[b.board], files, "the host build's");
  }
  for (const Row& r : Rows()) {
    SCOPED_TRACE(r.name);
    if (!host.count(r.name)) continue;  // its boot failed
    const auto& files = host[r.name];
    for (const std::string& line : r.report_lines)
      EXPECT_NE(std::string::npos, files.at("report.txt").find(line + "\n")) << line;
    if (!r.same_as_default) continue;
    std::map<std::string, std::string> expected = host["default"];
    if (!r.findings.empty()) {
      const std::string none = "Findings on what the earlier boot phase handed over: none\n";
      std::string listed = "Findings on what the earlier boot phase handed over:\n";
      for (const std::string& f : r.findings) listed += f + "\n";
      std::string& report = expected["report.txt"];
      const std::size_t at = report.find(none);
      ASSERT_NE(std::string::npos, at);
      report.replace(at, none.size(), listed);
    }
    ExpectSameArtifacts(expected, files, "the default board's");
  }
  fs::remove_all(work);
}

}  // namespace
