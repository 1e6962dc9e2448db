// boardsim boot on the default board, with either build of the drivers: dmidecode decodes the type 4 and type 7
// structures of smbios.bin with the values of the board's processor and cache HOBs, the type 4 structure names the type
// 7 handles, and the trace channel carries the progress lines.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <variant>

#include "aml_name_patcher/patcher_test_support.h"
#include "sim/board/default_board.h"
#include "sim/testing/boardsim_boot.h"
#include "sim/testing/image_modes.h"

namespace {

using namespace patcher_test;

// Both GUIDs select GuidHob entries of the board. The cache one is also written out as text in the
// no-L2 test, which matches the board JSON rather than the parsed board, so the two spellings must
// stay the same.
const EFI_GUID kCacheHob = "D805B74E-1460-4755-BB36-1E8C8AD678D7"_guid;
const EFI_GUID kProcessorHob = "E6D73D92-FF56-4146-AFAC-1C18817D6871"_guid;

// Walks the board's HOB list in order and keeps the data of every GUID HOB whose 16-byte name
// equals `guid`, skipping every other HOB kind. The result keeps board order, which the type 7
// check relies on when it pairs the i-th payload with dmidecode's i-th block. It is empty when no
// HOB matches.
std::vector<Bytes> HobPayloads(const sim::Board& board, const EFI_GUID& guid) {
  std::vector<Bytes> out;
  for (const sim::BoardHob& h : board.hobs.hobs)
    if (const auto* g = std::get_if<sim::GuidHob>(&h); g != nullptr && std::memcmp(&g->name, &guid, 16) == 0)
      out.push_back(g->data);
  return out;
}

// The value of "Key: value" lines of one dmidecode block.
std::map<std::string, std::string> Fields(const std::string& block) {
  std::map<std::string, std::string> fields;
  // Matches only lines indented by exactly one tab: the key excludes tabs, so nested list lines
  // ("\t\t...") never match. The block's first line has no preceding newline and is skipped. A
  // line needs ": " to count, and a repeated key keeps its last value.
  static const std::regex line(R"(\n\t([^\t:\n]+): ([^\n]*))");
  for (auto it = std::sregex_iterator(block.begin(), block.end(), line); it != std::sregex_iterator(); ++it)
    fields[(*it)[1].str()] = (*it)[2].str();
  return fields;
}

// dmidecode's blocks, split at "Handle 0x....".
std::vector<std::string> Blocks(const std::string& text) {
  std::vector<std::string> blocks;
  // Text before the first "Handle 0x" (dmidecode's header) is dropped. Each block runs from its
  // "Handle" through the newline before the next one, and the last block runs to the end. With
  // "Handle 0x0001 ...\n\nHandle 0x0002 ..." the first block ends at the second newline, so
  // substr(7, 6) of any block is its handle.
  std::size_t at = text.find("Handle 0x");
  while (at != std::string::npos) {
    const std::size_t next = text.find("\nHandle 0x", at + 1);
    blocks.push_back(text.substr(at, next == std::string::npos ? std::string::npos : next + 1 - at));
    at = next == std::string::npos ? next : next + 1;
  }
  return blocks;
}

// Returns the index-th string (1-based) of a run of NUL-terminated strings that starts at `at`, by
// stepping over the index-1 strings before it. Index 1 returns the string at `at` itself.
std::string Strings(const Bytes& area, std::size_t at, int index) {
  for (int i = 1; i < index && at < area.size(); ++i) at += std::strlen(reinterpret_cast<const char*>(&area[at])) + 1;
  return std::string(reinterpret_cast<const char*>(&area[at]));
}

// dmidecode's size text for a size in kB.
std::string SizeText(unsigned kb) {
  // Whole multiples of 1024 kB are shown in MB and everything else in kB: 2048 gives "2 MB", and
  // 1280 gives "1280 kB".
  return kb % 1024 == 0 ? std::to_string(kb / 1024) + " MB" : std::to_string(kb) + " kB";
}

// Each test runs once per image mode. Every accessor goes through Booted(), so the report, scratch
// folder and output folder all come from the same default-board boot of that mode.
class PlatformServicesEndToEnd : public ::testing::TestWithParam<sim::ImageMode> {
 protected:
  // A fatal failure here stops the test body from running, so no test inspects the artifacts of a
  // failed boot.
  void SetUp() override { ASSERT_EQ(0, Booted().status) << Booted().output; }

  const sim::testing::BoardsimBoot& Booted() const {
    return sim::testing::BootBoardsimOnce(GetParam(), "platform_services_e2e");
  }
  const std::string& Report() const { return Booted().output; }
  fs::path Scratch() const { return Booted().dir; }
  fs::path Out() const { return Booted().Out(); }

  // Boots `board` (written to NAME.json in the scratch folder) into out-NAME; the output
  // folder, or nothing when boardsim failed (its output then in *text).
  std::optional<fs::path> BootBoard(const nlohmann::json& board, const std::string& name, std::string* text) const {
    // The board file and its output folder are named after `name`, so each test needs its own name
    // to keep its boots apart within the scratch folder.
    const fs::path file = Scratch() / (name + ".json");
    std::ofstream(file) << board.dump();
    const fs::path out = Scratch() / ("out-" + name);
    if (Shell(std::string(std::getenv("FW_BUILD_DIR")) + "/bin/boardsim boot --images " +
                  sim::ImageModeName(GetParam()) + " --board " + file.string() + " --out " + out.string(),
              text) != 0)
      return std::nullopt;
    return out;
  }

  // The failures here are non-fatal, and the text is returned anyway. A dump that dmidecode cannot
  // read then shows up as a wrong block count in the caller.
  std::string Dmidecode(const char* type) const {
    std::string text;
    EXPECT_EQ(0, Shell("dmidecode --from-dump " + (Out() / "smbios.bin").string() + " -t " + type, &text));
    EXPECT_EQ(std::string::npos, text.find("No SMBIOS nor DMI entry point found")) << text;
    EXPECT_EQ(std::string::npos, text.find("Wrong DMI structures length")) << text;
    return text;
  }
};

TEST_P(PlatformServicesEndToEnd, DmidecodeReadsTheProcessorAndCacheStructuresAsTheHobsGiveThem) {
  if (!HaveTool("dmidecode")) GTEST_SKIP() << "dmidecode is not installed";
  const sim::Board board = sim::DefaultBoard();
  const std::vector<Bytes> caches = HobPayloads(board, kCacheHob);
  const std::vector<Bytes> processors = HobPayloads(board, kProcessorHob);
  ASSERT_FALSE(caches.empty());
  // The type 4 checks read a single payload, so exactly one processor HOB is required.
  ASSERT_EQ(1u, processors.size());

  // Type 7: one block per cache HOB, in HOB order, with the HOB's fields.
  const std::vector<std::string> cacheBlocks = Blocks(Dmidecode("7"));
  ASSERT_EQ(caches.size(), cacheBlocks.size());
  const std::map<int, std::string> associativity = {
      {0x07, "8-way Set-associative"}, {0x08, "16-way Set-associative"}, {0x09, "12-way Set-associative"}};
  std::map<int, std::string> handleOfLevel;
  for (std::size_t i = 0; i < caches.size(); ++i) {
    const Bytes& c = caches[i];
    std::map<std::string, std::string> f = Fields(cacheBlocks[i]);
    // The cache level is the low three bits of configuration byte 5 plus one. For example, 0x81
    // gives (0x81 & 7) + 1 = 2.
    const int level = (c[5] & 7) + 1;
    // The payload is read at the byte offsets of the 27-byte type 7 structure. Its strings begin
    // at offset 27, and byte 4 holds the index of the socket designation string.
    EXPECT_EQ(Strings(c, 27, c[4]), f["Socket Designation"]) << i;
    EXPECT_NE(std::string::npos, f["Configuration"].find("Level " + std::to_string(level))) << i;
    // The sizes are little-endian 16-bit words: the installed size at bytes 9-10 and the maximum
    // size at bytes 7-8. Both are taken as kB.
    EXPECT_EQ(SizeText(c[9] | c[10] << 8), f["Installed Size"]) << i;
    EXPECT_EQ(SizeText(c[7] | c[8] << 8), f["Maximum Size"]) << i;
    // Only the associativity codes 7, 8 and 9 are mapped. A HOB with any other code ends this
    // test.
    ASSERT_TRUE(associativity.count(c[18])) << i;
    EXPECT_EQ(associativity.at(c[18]), f["Associativity"]) << i;
    EXPECT_NE(std::string::npos, cacheBlocks[i].find("DMI type 7, 27 bytes")) << i;
    // The handle is keyed by level, so the type 4 check below can compare each cache-handle field
    // with the block of that level.
    handleOfLevel[level] = cacheBlocks[i].substr(7, 6);  // "0x0001" after "Handle "
  }

  // Type 4: the processor HOB's values and the handles of its caches.
  const std::vector<std::string> cpuBlocks = Blocks(Dmidecode("4"));
  ASSERT_EQ(1u, cpuBlocks.size());
  std::map<std::string, std::string> f = Fields(cpuBlocks[0]);
  const Bytes& p = processors[0];
  // Little-endian 16-bit field of the processor payload at byte offset `at`.
  auto u16 = [&](std::size_t at) { return p[at] | p[at + 1] << 8; };
  ASSERT_EQ(1, p[7]) << "the board's HOB names the manufacturer first";
  // The socket designation and the three O.E.M. placeholders are checked against literals because
  // they do not come from the HOB. Manufacturer and version are strings 1 and 2 of the payload's
  // string area at offset 34.
  EXPECT_EQ("U3E1", f["Socket Designation"]);
  EXPECT_EQ(Strings(p, 34, 1), f["Manufacturer"]);
  EXPECT_EQ(Strings(p, 34, 2), f["Version"]);
  EXPECT_EQ(std::to_string(u16(18)) + " MHz", f["External Clock"]);
  EXPECT_EQ(std::to_string(u16(20)) + " MHz", f["Max Speed"]);
  EXPECT_EQ(std::to_string(u16(22)) + " MHz", f["Current Speed"]);
  EXPECT_EQ(std::to_string(u16(26)), f["Core Count"]);
  EXPECT_EQ(std::to_string(u16(28)), f["Core Enabled"]);
  EXPECT_EQ(std::to_string(u16(30)), f["Thread Count"]);
  EXPECT_EQ("To Be Filled By O.E.M.", f["Serial Number"]);
  EXPECT_EQ("To Be Filled By O.E.M.", f["Asset Tag"]);
  EXPECT_EQ("To Be Filled By O.E.M.", f["Part Number"]);
  EXPECT_EQ(handleOfLevel[1], f["L1 Cache Handle"]);
  EXPECT_EQ(handleOfLevel[2], f["L2 Cache Handle"]);
  EXPECT_EQ(handleOfLevel[3], f["L3 Cache Handle"]);
  // The strings in record order, as the raw dump lists them.
  std::string raw;
  // The -u dump lists the structure's strings undecoded. Each search starts where the previous
  // match was found, so the order is enforced; a missing string makes the searches after it fail
  // too.
  ASSERT_EQ(0, Shell("dmidecode --from-dump " + (Out() / "smbios.bin").string() + " -t 4 -u", &raw));
  const std::size_t strings = raw.find("Strings:");
  ASSERT_NE(std::string::npos, strings) << raw;
  const std::vector<std::string> order = {"U3E1", Strings(p, 34, 1), Strings(p, 34, 2), "To Be Filled By O.E.M."};
  std::size_t at = strings;
  for (const std::string& s : order) {
    at = raw.find("\t\t" + s + "\n", at);
    EXPECT_NE(std::string::npos, at) << s << " in " << raw;
  }
}

// A board whose hand-off data describes no L2 cache: the processor structure says "no
// cache information" for L2 (handle 0xFFFF, which dmidecode shows as not provided), not the
// handle of another structure.
TEST_P(PlatformServicesEndToEnd, DmidecodeShowsAMissingCacheLevelAsNotProvided) {
  if (!HaveTool("dmidecode")) GTEST_SKIP() << "dmidecode is not installed";
  nlohmann::json board = nlohmann::json::parse(sim::DefaultBoardJson());
  nlohmann::json& hobs = board["hobs"]["list"];
  std::size_t removed = 0;
  // erase returns the element after the removed one, so the iterator advances only when nothing
  // was erased.
  for (auto it = hobs.begin(); it != hobs.end();) {
    // The cache HOB whose strings name "L2 Cache" (its configuration byte 5 is 0x81, level 2).
    const bool l2 = (*it)["type"] == "guid" && (*it)["guid"] == "D805B74E-1460-4755-BB36-1E8C8AD678D7" &&
                    (*it)["data"][0]["bytes"].get<std::string>().find("01 81 01") == 12;
    removed += l2;
    it = l2 ? hobs.erase(it) : it + 1;
  }
  ASSERT_EQ(1u, removed);
  std::string text;
  const std::optional<fs::path> booted = BootBoard(board, "no-l2", &text);
  ASSERT_TRUE(booted) << text;
  const fs::path out = *booted;
  ASSERT_EQ(0, Shell("dmidecode --from-dump " + (out / "smbios.bin").string() + " -t 7", &text));
  const std::vector<std::string> caches = Blocks(text);
  // With L2 gone only L1 and L3 remain, in HOB order. That is why blocks 0 and 1 are compared with
  // the L1 and L3 handles below.
  ASSERT_EQ(2u, caches.size()) << text;
  ASSERT_EQ(0, Shell("dmidecode --from-dump " + (out / "smbios.bin").string() + " -t 4", &text));
  const std::vector<std::string> cpus = Blocks(text);
  ASSERT_EQ(1u, cpus.size()) << text;
  std::map<std::string, std::string> f = Fields(cpus[0]);
  EXPECT_EQ("Not Provided", f["L2 Cache Handle"]) << cpus[0];
  EXPECT_EQ(caches[0].substr(7, 6), f["L1 Cache Handle"]) << text;
  EXPECT_EQ(caches[1].substr(7, 6), f["L3 Cache Handle"]) << text;
}

// The names of dmidecode's "Strings:" list of one structure, in order.
std::vector<std::string> StringList(const std::string& block) {
  // The result is empty when the block has no "Strings:" heading. Otherwise it collects the lines
  // starting with two tabs, without those tabs, and stops at the first line that does not.
  std::vector<std::string> out;
  const std::string heading = "\tStrings:\n";
  const std::size_t at = block.find(heading);
  if (at == std::string::npos) return out;
  std::istringstream lines(block.substr(at + heading.size()));
  for (std::string line; std::getline(lines, line) && line.rfind("\t\t", 0) == 0;) out.push_back(line.substr(2));
  return out;
}

// The firmware's own records from the board file, as dmidecode decodes them.
TEST_P(PlatformServicesEndToEnd, DmidecodeShowsTheWholeSystemFromTheBoardFile) {
  if (!HaveTool("dmidecode")) GTEST_SKIP() << "dmidecode is not installed";
  struct Case {
    const char* type;
    std::size_t blocks;
    std::map<std::string, std::string> fields;  // of the first block
  };
  // Fields are checked only in each type's first block. For types 9 and 17 the second block is
  // checked only by the block count.
  const Case cases[] = {
      {"1",
       1,
       {{"Manufacturer", "BRDSIM"},
        {"Product Name", "Client Board CB-1"},
        {"Serial Number", "BRDSIM-0001"},
        {"UUID", "6b3c1a2d-4e5f-4a7b-9c8d-1e2f3a4b5c6d"},
        {"Wake-up Type", "Power Switch"},
        {"SKU Number", "CB-1-8C"},
        {"Family", "Client Board"}}},
      {"2",
       1,
       {{"Manufacturer", "BRDSIM"},
        {"Product Name", "CB-1"},
        {"Type", "Motherboard"},
        {"Location In Chassis", "Main board"}}},
      {"3",
       1,
       {{"Manufacturer", "BRDSIM"},
        {"Type", "Desktop"},
        {"Serial Number", "BRDSIM-CH-0001"},
        {"Boot-up State", "Safe"}}},
      {"9",
       2,
       {{"Designation", "PCIe Slot 1"},
        {"Type", "x4 PCI Express"},
        {"Current Usage", "Available"},
        {"ID", "1"},
        {"Bus Address", "0000:00:1c.0"},
        {"Data Bus Width", "4"}}},
      {"16",
       1,
       {{"Location", "System Board Or Motherboard"},
        {"Use", "System Memory"},
        {"Maximum Capacity", "64 GB"},
        {"Number Of Devices", "2"}}},
      {"17",
       2,
       {{"Size", "8 GB"},
        {"Locator", "DIMM A1"},
        {"Bank Locator", "BANK 0"},
        {"Type", "DDR4"},
        {"Speed", "3200 MT/s"},
        {"Part Number", "BRDSIM-8G-3200"}}},
      {"19",
       1,
       {{"Starting Address", "0x00000000000"},
        {"Ending Address", "0x003FFFFFFFF"},
        {"Range Size", "16 GB"},
        {"Partition Width", "2"}}},
      {"32", 1, {{"Status", "No errors detected"}}},
  };
  // A missing key is fatal and prints the whole block, which shows what dmidecode actually named
  // the field.
  for (const Case& c : cases) {
    const std::vector<std::string> blocks = Blocks(Dmidecode(c.type));
    ASSERT_EQ(c.blocks, blocks.size()) << "type " << c.type;
    const std::map<std::string, std::string> fields = Fields(blocks[0]);
    for (const auto& [key, value] : c.fields) {
      const auto it = fields.find(key);
      ASSERT_NE(fields.end(), it) << "type " << c.type << ": " << key << "\n" << blocks[0];
      EXPECT_EQ(value, it->second) << "type " << c.type << ": " << key;
    }
  }
  // The slot behind root port 29.0 has its port number for an ID, and hot-plug.
  const std::string slots = Dmidecode("9");
  EXPECT_NE(std::string::npos, slots.find("Bus Address: 0000:00:1d.0")) << slots;
  EXPECT_NE(std::string::npos, slots.find("ID: 9")) << slots;
  EXPECT_NE(std::string::npos, slots.find("Hot-plug devices are supported")) << slots;
}

TEST_P(PlatformServicesEndToEnd, DmidecodeShowsTheFirmwareVersionRecordInBothLayouts) {
  if (!HaveTool("dmidecode")) GTEST_SKIP() << "dmidecode is not installed";
  // The list keeps repeats, such as "Disabled" three times, because StringList returns every
  // listed string in order.
  const std::vector<std::string> names = {"Lan Phy Version",
                                          "Sensor Firmware Version",
                                          "Debug Mode Status",
                                          "Disabled",
                                          "Performance Mode Status",
                                          "Disabled",
                                          "Debug Use USB(Disabled:Serial)",
                                          "Disabled",
                                          "ICC Overclocking Version",
                                          "UNDI Version",
                                          "EC FW Version",
                                          "GOP Version",
                                          "Royal Park Version",
                                          "Platform Version",
                                          "RST PreOS Version",
                                          "TCSS PD0 Version",
                                          "TCSS PD1 Version"};
  const std::vector<std::string> full = Blocks(Dmidecode("221"));
  ASSERT_EQ(1u, full.size());
  EXPECT_NE(std::string::npos, full[0].find("DMI type 221, 103 bytes")) << full[0];
  EXPECT_NE(std::string::npos, full[0].find("OEM-specific Type")) << full[0];
  EXPECT_EQ(names, StringList(full[0]));

  // A board with value 411 TRUE: the 11-component layout.
  nlohmann::json board = nlohmann::json::parse(sim::DefaultBoardJson());
  // Only entries that carry a numeric "token" equal to 411 are changed. If no such entry exists,
  // the board is booted unchanged and the 82-byte check fails.
  for (auto& pcd : board["pcd"])
    if (pcd.contains("token") && pcd["token"] == 411) pcd["value"] = true;
  std::string text;
  const std::optional<fs::path> booted = BootBoard(board, "411", &text);
  ASSERT_TRUE(booted) << text;
  const fs::path out = *booted;
  ASSERT_EQ(0, Shell("dmidecode --from-dump " + (out / "smbios.bin").string() + " -t 221", &text));
  const std::vector<std::string> base = Blocks(text);
  ASSERT_EQ(1u, base.size());
  EXPECT_NE(std::string::npos, base[0].find("DMI type 221, 82 bytes")) << base[0];
  // The smaller layout is the full string list without its last three names.
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.end() - 3), StringList(base[0]));
}

TEST_P(PlatformServicesEndToEnd, TheTraceChannelCarriesTheProgressLines) {
  // Every progress code, the controller query's included, in the order port 0x80 saw them.
  const std::string trace = Slurp(Out() / "trace.txt");
  std::size_t last = 0;
  // Each search starts at the beginning of the trace, so the first occurrence of each code is
  // used. Because `last` starts at 0, the first code must not sit at position 0, and each later
  // code must come strictly after the one before it.
  for (const char* code : {"00007600", "00007680", "00007681", "0000767F"}) {
    const std::size_t at =
        trace.find(std::string("C5046EFD-7BC3-4206-987C-32DA45026E6D \"POSTCODE = <") + code + ">\\r\\n\"");
    ASSERT_NE(std::string::npos, at) << code << "\n" << trace;
    EXPECT_LT(last, at) << code << "\n" << trace;
    last = at;
  }
  // The controller behind hub root port 2 is asked for its security level during start-up.
  EXPECT_NE(std::string::npos, Report().find("Progress codes (port 0x80): 7600 7680 7681 767F")) << Report();
  EXPECT_NE(std::string::npos,
            Report().find("  0:28.1  device 0x15EA  security level 0, 1 command(s), reached on bus(es) 0x3F\n"))
      << Report();
}

TEST_P(PlatformServicesEndToEnd, TheResumeScriptHoldsThePowerManagementWritesOfEndOfDxe) {
  // The default board's register 0x1830 reads 3; the entries are recorded once.
  const std::string script = Slurp(Out() / "s3-script.txt");
  const std::string control =
      "IO_WRITE opcode=0x00 width=Uint32 address=0x1830 count=1 value=0x00000003 by=PlatformServices\n";
  const std::string status =
      "IO_WRITE opcode=0x00 width=Uint16 address=0x1800 count=1 value=0x0010 by=PlatformServices\n";
  const std::size_t at = script.find(control);
  ASSERT_NE(std::string::npos, at) << script;
  // The status write must follow the control write directly, with nothing in between.
  EXPECT_EQ(at + control.size(), script.find(status)) << script;
  // If the first and last occurrences are at the same position, the control write was recorded
  // exactly once.
  EXPECT_EQ(at, script.rfind(control)) << script;
}

// Each test above runs once for each image mode the macro instantiates, and every run boots and
// checks that mode's build.
INSTANTIATE_WITH_BOTH_IMAGE_MODES(PlatformServicesEndToEnd);

}  // namespace
