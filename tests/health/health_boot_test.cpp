// The platform health drivers in `boardsim boot`: boot-time health over several boots
// of one variable store, hardware-error records next to a foreign one, the MTRRs before
// and after ready-to-boot, and the TPM event log as tpm2_eventlog reads it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>

#include "sim/phat/phat_reader.h"
#include "sim/tcg/tpm_model.h"
#include "sim/testing/file_text.h"
#include "sim/testing/image_modes.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Nanoseconds per second: the board's os_loader_start_ns values and the stored averages are in
// nanoseconds, so 10 * kSecond is a 10 s loader start.
constexpr std::uint64_t kSecond = 1000000000ULL;
// GUID texts used two ways: GuidBytes turns them into the 16 bytes compared against PHAT record
// signatures and hardware-error record fields, and kHealthGuid and kHwErrGuid are the vendor GUIDs
// that VariableOf looks for in variables.txt.
constexpr const char* kBoardHealth = "93A41C2F-A09F-E7C2-AC1F-F2488F03EEC3";
constexpr const char* kNicHealth = "A30DFF09-56BF-4622-A9E7-399B0A79E7C7";
constexpr const char* kHealthGuid = "EA1FCAEE-3A77-4BB8-9B98-518E75D29A99";
constexpr const char* kHwErrGuid = "414E6BDD-E47B-47CC-B244-BB61020CF516";

// Turns the text FileText returns into bytes one char at a time, for the binary PHAT table that
// ReadPhat parses.
Bytes SlurpBytes(const fs::path& p) {
  const std::string s = sim::testing::FileText(p);
  return Bytes(s.begin(), s.end());
}

// Reads `width` bytes at `at` as a little-endian number, starting from the highest byte and
// shifting left: bytes 34 12 with width 2 give 0x1234. b.at throws std::out_of_range when the data
// is shorter than at + width, so a short variable ends the test with an exception instead of
// reading past its end.
std::uint64_t Le(const Bytes& b, std::size_t at, int width) {
  std::uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | b.at(at + i);
  return v;
}

// Sends stdout and stderr to one temporary file named by the process ID, hands its text back
// through `out` when asked, and removes it. Returns the exit status, or -1 when the command did
// not exit normally, for example when it was killed by a signal.
int RunCommand(const std::string& cmd, std::string* out = nullptr) {
  const fs::path o = fs::temp_directory_path() / ("health_cmd_" + std::to_string(getpid()));
  const int raw = std::system((cmd + " >" + o.string() + " 2>&1").c_str());
  if (out) *out = sim::testing::FileText(o);
  fs::remove(o);
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Parsed again on each call, so each test edits its own copy and changes never carry over to the
// next board.
Json DefaultBoard() {
  std::string out;
  // The embedded default board, as the source tree holds it.
  return Json::parse(sim::testing::FileText(fs::path(std::getenv("FW_SOURCE_DIR")) / "sim/board/default_board.json"));
}

// A variable of the board: name, GUID, attributes, bytes.
Json Variable(const std::string& name, const std::string& guid, unsigned attributes, const Bytes& data) {
  // Each byte becomes two uppercase hex digits, so {0x0A, 0xFF} becomes "0AFF". The whole value
  // goes in as one chunk at offset 0, in the same layout the board JSON uses for its variables.
  std::string hex;
  char two[4];
  for (std::uint8_t b : data) {
    std::snprintf(two, sizeof two, "%02X", b);
    hex += two;
  }
  return Json{{"name", name},
              {"guid", guid},
              {"attributes", attributes},
              {"size", data.size()},
              {"data", Json::array({Json{{"offset", 0}, {"bytes", hex}}})}};
}

// Converts registry-format GUID text to its 16-byte in-memory layout: the first three fields are
// stored little-endian and the last eight bytes in text order. For example,
// "00112233-4455-6677-8899-AABBCCDDEEFF" becomes 33 22 11 00 55 44 77 66 88 99 AA BB CC DD EE FF.
Bytes GuidBytes(const std::string& text) {
  Bytes b(16);
  unsigned d1, d2, d3, d4[8];
  std::sscanf(text.c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &d1, &d2, &d3, &d4[0], &d4[1], &d4[2], &d4[3],
              &d4[4], &d4[5], &d4[6], &d4[7]);
  for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(d1 >> (8 * i));
  for (int i = 0; i < 2; ++i) b[4 + i] = static_cast<std::uint8_t>(d2 >> (8 * i));
  for (int i = 0; i < 2; ++i) b[6 + i] = static_cast<std::uint8_t>(d3 >> (8 * i));
  for (int i = 0; i < 8; ++i) b[8 + i] = static_cast<std::uint8_t>(d4[i]);
  return b;
}

// Every scenario boots with both builds of the drivers.
class HealthBoot : public ::testing::TestWithParam<sim::ImageMode> {
 protected:
  // Parameterized test names contain '/', for example "Case/0", which becomes "Case_0", so each
  // test and image mode gets one directory of its own under the process's ID.
  void SetUp() override {
    std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(test.begin(), test.end(), '/', '_');
    dir_ = fs::temp_directory_path() / ("health_boot_" + std::to_string(getpid()) + "_" + test);
    fs::create_directories(dir_);
  }
  // Removes every boot's board file, output and variable store together.
  void TearDown() override { fs::remove_all(dir_); }

  // Boots `board` into OUT = dir/name with the given variable store; returns the report.
  std::string Boot(const Json& board, const std::string& name, const fs::path& varstore) {
    // The edited board goes to a file because boardsim reads it through --board.
    const fs::path file = dir_ / (name + ".json");
    std::ofstream(file) << board.dump(2);
    std::string out;
    // A failed boot is recorded with its output but is not fatal, so the caller goes on and checks
    // whatever the boot left behind.
    const int status = RunCommand(std::string(std::getenv("FW_BUILD_DIR")) + "/bin/boardsim boot --board " +
                                      file.string() + " --out " + (dir_ / name).string() + " --varstore " +
                                      varstore.string() + " --images " + sim::ImageModeName(GetParam()),
                                  &out);
    EXPECT_EQ(0, status) << out;
    return sim::testing::FileText(dir_ / name / "report.txt");
  }

  // The variable's bytes from OUT/variables.txt, or empty.
  std::optional<Bytes> VariableOf(const std::string& boot, const std::string& guid, const std::string& name) {
    // Looks at lines of the form "GUID name ... data=HEX". The prefix ends in a space, so
    // HwErrRec0000 cannot match a longer name. The first matching line wins, and hex digits are
    // read in pairs, so a trailing odd digit is dropped.
    std::istringstream lines(sim::testing::FileText(dir_ / boot / "variables.txt"));
    std::string line;
    const std::string prefix = guid + " " + name + " ";
    while (std::getline(lines, line)) {
      if (line.rfind(prefix, 0) != 0) continue;
      const std::string hex = line.substr(line.find("data=") + 5);
      Bytes b;
      for (std::size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
      return b;
    }
    return std::nullopt;
  }

  // When parsing fails, the failure is recorded and an empty table is returned. Record then finds
  // nothing, and the callers' ASSERT_NE stops the test.
  sim::PhatTable Phat(const std::string& boot) {
    std::string error;
    const auto t = sim::ReadPhat(SlurpBytes(dir_ / boot / "acpi" / "PHAT.dat"), &error);
    EXPECT_TRUE(t) << error;
    return t.value_or(sim::PhatTable{});
  }

  // Returns the first type 1 record whose 16-byte signature equals the GUID. The pointer points
  // into t.records, so it is valid only while the table lives; the callers keep the table in a
  // local const.
  static const sim::PhatRecord* Record(const sim::PhatTable& t, const std::string& signature) {
    const Bytes g = GuidBytes(signature);
    for (const sim::PhatRecord& r : t.records)
      if (r.type == 1 && std::memcmp(&r.signature, g.data(), 16) == 0) return &r;
    return nullptr;
  }

  fs::path dir_;
};

// Runs each TEST_P once for each image mode the macro supplies; GetParam gives the mode that Boot
// passes to --images.
INSTANTIATE_WITH_BOTH_IMAGE_MODES(HealthBoot);

// The MotherBoardHealth variable holds an 8-byte average at offset 0 and a 2-byte boot count at
// offset 8; four boots at 10 s leave 10 s and 4.
TEST_P(HealthBoot, FiveBootsOfOneStoreAverageTheLoaderStartAndMarkASlowBoot) {
  const fs::path store = dir_ / "store.sqlite";
  Json board = DefaultBoard();
  board["platform_health"]["os_loader_start_ns"] = 10 * kSecond;
  for (int i = 1; i <= 4; ++i) Boot(board, "boot" + std::to_string(i), store);
  const Bytes after4 = *VariableOf("boot4", kHealthGuid, "MotherBoardHealth");
  EXPECT_EQ(10 * kSecond, Le(after4, 0, 8));
  EXPECT_EQ(4u, Le(after4, 8, 2));
  // The store is copied after the fourth boot, so the slow fifth boot below starts from the same
  // four-boot history as the normal one.
  fs::copy_file(store, dir_ / "store-slow.sqlite");

  // Fifth boot at 16 s: average 11.2 s, 16 > 16.8 is false.
  board["platform_health"]["os_loader_start_ns"] = 16 * kSecond;
  const std::string report = Boot(board, "boot5", store);
  const Bytes health = *VariableOf("boot5", kHealthGuid, "MotherBoardHealth");
  // (4 × 10 s + 16 s) / 5 = 11.2 s. The comparison bound 16.8 s is 1.5 × 11.2 s, the new average.
  EXPECT_EQ(11200000000u, Le(health, 0, 8));
  EXPECT_EQ(5u, Le(health, 8, 2));
  EXPECT_NE(std::string::npos, report.find("MotherBoardHealth: average 11.200 s over 5 boot(s)")) << report;
  const sim::PhatTable t5 = Phat("boot5");
  EXPECT_TRUE(t5.checksum_ok);
  const sim::PhatRecord* board5 = Record(t5, kBoardHealth);
  ASSERT_NE(nullptr, board5);
  EXPECT_EQ(1, board5->healthy);
  // In the board's PHAT record, the data holds the average at byte 1, the latest loader start at
  // byte 9 and the count at byte 17.
  EXPECT_EQ(11200000000u, Le(board5->data, 1, 8));
  EXPECT_EQ(16 * kSecond, Le(board5->data, 9, 8));
  EXPECT_EQ(5u, Le(board5->data, 17, 2));
  // A healthy boot writes no hardware-error record.
  EXPECT_FALSE(VariableOf("boot5", kHwErrGuid, "HwErrRec0000"));

  // The same fifth boot at 20 s instead: average 12 s, 20 > 18, unhealthy.
  board["platform_health"]["os_loader_start_ns"] = 20 * kSecond;
  // Uses the copied four-boot store: (4 × 10 s + 20 s) / 5 = 12 s, and 20 s is more than 1.5 × 12
  // s = 18 s.
  Boot(board, "slow", dir_ / "store-slow.sqlite");
  EXPECT_EQ(12 * kSecond, Le(*VariableOf("slow", kHealthGuid, "MotherBoardHealth"), 0, 8));
  const sim::PhatTable slow = Phat("slow");
  EXPECT_TRUE(slow.checksum_ok);
  const sim::PhatRecord* boardSlow = Record(slow, kBoardHealth);
  ASSERT_NE(nullptr, boardSlow);
  EXPECT_EQ(0, boardSlow->healthy);
  const std::optional<Bytes> record = VariableOf("slow", kHwErrGuid, "HwErrRec0000");
  ASSERT_TRUE(record);
  // The record written for the unhealthy board starts with "CPER" and carries the board health
  // GUID at bytes 144 to 160. Its length is the PHAT record's data offset plus 200.
  EXPECT_EQ(0, std::memcmp(record->data(), "CPER", 4));
  EXPECT_EQ(GuidBytes(kBoardHealth), Bytes(record->begin() + 144, record->begin() + 160));
  EXPECT_EQ(200u + boardSlow->data_offset, record->size());
}

// The seeded variable holds an average of 2 s and a count of 0xFFFF. It replaces the default
// board's MotherBoardHealth entry, with attributes 7.
TEST_P(HealthBoot, TheCountWrapsAfter65535Boots) {
  Json board = DefaultBoard();
  board["platform_health"]["os_loader_start_ns"] = 3 * kSecond;
  Bytes seeded(16, 0);
  for (int i = 0; i < 8; ++i) seeded[i] = static_cast<std::uint8_t>((2 * kSecond) >> (8 * i));
  seeded[8] = seeded[9] = 0xFF;
  for (Json& v : board["variables"])
    if (v["name"] == "MotherBoardHealth") v = Variable("MotherBoardHealth", kHealthGuid, 7, seeded);
  Boot(board, "wrap", dir_ / "store.sqlite");
  const Bytes health = *VariableOf("wrap", kHealthGuid, "MotherBoardHealth");
  // The count wraps to 0, yet the average still divides by 65536: (65535 × 2 s + 3 s) / 65536 =
  // 131073e9 / 65536 ns, which integer division truncates to 2000015258 ns.
  EXPECT_EQ(0u, Le(health, 8, 2));
  EXPECT_EQ((65535 * 2 * kSecond + 3 * kSecond) / 65536, Le(health, 0, 8));
}

// Health data the table cannot carry leaves the device out of it, which the boot notes
// as a finding naming the device: the network adapter's block grown past what a record's
// 16-bit length holds, and a second adapter without a device path.
TEST_P(HealthBoot, HealthDataWithoutARecordIsAFinding) {
  // 0xFFF0 is 65520 bytes. The expected finding names a record of 65546 bytes, which is more than
  // 65535, the largest value a 16-bit length holds.
  Json board = DefaultBoard();
  for (Json& a : board["platform_health"]["adapters"])
    for (Json& b : a["blocks"])
      if (b["type"] == kNicHealth) b["size"] = 0xFFF0;
  // The appended adapter has blocks but no device path; the report numbers it adapter 3.
  board["platform_health"]["adapters"].push_back(
      Json{{"blocks", Json::array({Json{{"type", "46B29808-06F0-4CA0-9F92-5C4967829278"}, {"size", 40}}})}});
  const std::string report = Boot(board, "unwritable", dir_ / "store.sqlite");
  EXPECT_NE(
      std::string::npos,
      report.find("  PHAT: adapter 1 (PciRoot(0x0)/Pci(0x1F,0x6)): health data of type " + std::string(kNicHealth) +
                  " has no health record: 65492 bytes of device data make a record of 65546 bytes, more than a "
                  "record can hold\n"))
      << report;
  EXPECT_NE(std::string::npos, report.find("  PHAT: adapter 3 (no device path): health data of type "
                                           "46B29808-06F0-4CA0-9F92-5C4967829278 has no health record: the adapter "
                                           "has no device path\n"))
      << report;
  // Leaving out the NIC record still publishes the board's record, so one device the table cannot
  // carry does not drop the others.
  const sim::PhatTable table = Phat("unwritable");
  EXPECT_EQ(nullptr, Record(table, kNicHealth));
  EXPECT_NE(nullptr, Record(table, kBoardHealth));
}

// The foreign record is 200 bytes of 0xAB with its own section GUID at byte 144, in the same place
// the boot writes its own section GUID.
TEST_P(HealthBoot, AnUnhealthyAdapterTakesTheNumberAfterAForeignRecord) {
  Json board = DefaultBoard();
  Bytes foreign(200, 0xAB);
  const Bytes section = GuidBytes("9876CCAD-47B4-4BDB-B65E-16F193C4F3DB");
  std::copy(section.begin(), section.end(), foreign.begin() + 144);
  board["variables"].push_back(Variable("HwErrRec0000", kHwErrGuid, 15, foreign));
  // The network adapter reports itself unhealthy.
  for (Json& a : board["platform_health"]["adapters"])
    for (Json& b : a["blocks"])
      if (b["type"] == kNicHealth) b["data"][0]["value"] = 0;
  // The platform and creator IDs are the type 1 record's UUID, found through the SMBIOS 3
  // entry point the firmware publishes.
  const std::string uuid = "11112222-3333-4444-5555-666677778888";
  board["platform"]["smbios"]["system"]["uuid"] = uuid;
  Boot(board, "nic", dir_ / "store.sqlite");
  // The foreign record survives byte for byte, and the new record takes the next free number,
  // HwErrRec0001.
  EXPECT_EQ(foreign, *VariableOf("nic", kHwErrGuid, "HwErrRec0000"));
  const std::optional<Bytes> record = VariableOf("nic", kHwErrGuid, "HwErrRec0001");
  ASSERT_TRUE(record);
  EXPECT_EQ(GuidBytes(kNicHealth), Bytes(record->begin() + 144, record->begin() + 160));
  // The SMBIOS UUID appears at bytes 32 to 48 and again at 64 to 80 of the record. The 8-byte
  // value at byte 96 must be 1.
  EXPECT_EQ(GuidBytes(uuid), Bytes(record->begin() + 32, record->begin() + 48));
  EXPECT_EQ(GuidBytes(uuid), Bytes(record->begin() + 64, record->begin() + 80));
  EXPECT_EQ(1u, Le(*record, 96, 8));
  const sim::PhatTable table = Phat("nic");
  const sim::PhatRecord* nic = Record(table, kNicHealth);
  ASSERT_NE(nullptr, nic);
  EXPECT_EQ(u"PciRoot(0x0)", nic->device_path);
  // The record carries the PHAT record's UTF-16 device path from byte 228, compared over the PHAT
  // path's length.
  const std::u16string text(reinterpret_cast<const char16_t*>(record->data() + 228), nic->device_path.size());
  EXPECT_EQ(nic->device_path, text);
}

// The version record comes first, with two elements. The board's health record holds 19 bytes of
// health data followed by one 32-byte update entry.
TEST_P(HealthBoot, TheDefaultBoardTableListsVersionsAndBothHealthRecords) {
  Boot(DefaultBoard(), "default", dir_ / "store.sqlite");
  const sim::PhatTable t = Phat("default");
  EXPECT_TRUE(t.checksum_ok);
  EXPECT_EQ("MSFT", t.creator_id);
  ASSERT_GE(t.records.size(), 3u);
  EXPECT_EQ(0, t.records[0].type);
  EXPECT_EQ(2u, t.records[0].element_count) << "one from the HOB, one from the graphics adapter";
  const sim::PhatRecord* board = Record(t, kBoardHealth);
  ASSERT_NE(nullptr, board);
  // The update-time list: the processing time of Capsule0000 (2026-10-02 09:00) and
  // the image type; Capsule0001 failed and is passed over. The reports and the firmware
  // management descriptor are in the standard layout (image type at descriptor byte 4).
  ASSERT_EQ(19u + 32u, board->data.size());
  // 19 = 1 + 8 + 8 + 2 matches the health offsets checked above. The entry holds a 2-byte year at
  // 19, then month, day and hour at 21 to 23, and the image type GUID in its last 16 bytes, 35 to
  // 50.
  EXPECT_EQ(2026u, Le(board->data, 19, 2));
  EXPECT_EQ(10u, board->data[21]);
  EXPECT_EQ(2u, board->data[22]);
  EXPECT_EQ(9u, board->data[23]);
  EXPECT_EQ(GuidBytes("6A4F5C2E-9B31-4D7A-8C15-2E3F40A1B7C9"), Bytes(board->data.begin() + 35, board->data.end()));
}

// What tpm2_eventlog prints for one event of the log.
struct LoggedEvent {
  // pcr stays -1 until a PCRIndex line is read; such events never count as PCR 7 events.
  int pcr = -1;
  std::string type, digest, text;
};

// Reads the events and the replayed SHA-256 PCR 7 from tpm2_eventlog's YAML.
std::vector<LoggedEvent> ParseEventlog(const std::string& yaml, std::string* pcr7) {
  // Line-by-line state machine. "- EventNum:" at column 0 opens a new event and ends any event
  // text. "  Event: |" starts a block of text whose lines, indented four spaces, are joined with
  // newlines with the indent removed. The first line that is not indented ends the block and is
  // then read as a field. Once "pcrs:" appears, every later line is only searched for PCR 7, and
  // the last match wins. Lines before the first event are ignored.
  std::vector<LoggedEvent> events;
  std::istringstream lines(yaml);
  std::string line;
  bool inText = false, inPcrs = false;
  const std::regex pcrLine(R"(^\s*7\s*:\s*0x([0-9a-fA-F]+))");
  while (std::getline(lines, line)) {
    std::smatch m;
    if (line.rfind("- EventNum:", 0) == 0) {
      events.emplace_back();
      inText = false;
      continue;
    }
    if (line.rfind("pcrs:", 0) == 0) inPcrs = true;
    if (inPcrs && std::regex_search(line, m, pcrLine)) *pcr7 = m[1];
    if (events.empty() || inPcrs) continue;
    LoggedEvent& e = events.back();
    if (inText && line.rfind("    ", 0) == 0) {
      e.text += (e.text.empty() ? "" : "\n") + line.substr(4);
      continue;
    }
    inText = false;
    if (line.rfind("  PCRIndex: ", 0) == 0) e.pcr = std::stoi(line.substr(12));
    if (line.rfind("  EventType: ", 0) == 0) e.type = line.substr(13);
    // Strips the 13-character prefix `    Digest: "` and the closing quote: a 16-character line
    // ending in "ab" plus the quote gives substr(13, 2) = "ab". When an event lists several
    // digests, the last one wins.
    if (line.rfind("    Digest: \"", 0) == 0) e.digest = line.substr(13, line.size() - 14);
    if (line.rfind("  Event: |", 0) == 0) inText = true;
  }
  return events;
}

// The cast to unsigned char keeps std::tolower defined for bytes above 0x7F. Digests are lowered
// so that comparisons ignore case.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string HexOf(const Bytes& b) {
  std::string s;
  char two[4];
  for (std::uint8_t x : b) {
    std::snprintf(two, sizeof two, "%02x", x);
    s += two;
  }
  return s;
}

// The log's PCR 7 events must all be EV_EFI_ACTION, and their replayed value must match what the
// simulator prints.
TEST_P(HealthBoot, Tpm2EventlogReadsTheLogAndItsReplayedPcr7IsTheSimulatorsPcr) {
  // "SaSetup" byte 125 is 0 on the default board: DMA protection is off.
  const std::string report = Boot(DefaultBoard(), "tpm2", dir_ / "store.sqlite");
  std::string yaml;
  ASSERT_EQ(0, RunCommand("tpm2_eventlog " + (dir_ / "tpm2" / "tcg-eventlog.bin").string(), &yaml)) << yaml;
  std::string pcr7;
  const std::vector<LoggedEvent> events = ParseEventlog(yaml, &pcr7);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ("EV_NO_ACTION", events[0].type) << "the Spec ID event comes first";
  std::vector<std::string> texts;
  for (const LoggedEvent& e : events) {
    if (e.pcr != 7) continue;
    EXPECT_EQ("EV_EFI_ACTION", e.type);
    // The tool does not check digests: each must be SHA-256 of the event text.
    EXPECT_EQ(HexOf(sim::Sha256(Bytes(e.text.begin(), e.text.end()))), Lower(e.digest)) << e.text;
    texts.push_back(e.text);
  }
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ("DMA Protection Disabled", texts[0]);
  for (const std::string& t : texts)
    EXPECT_TRUE(t == "DMA Protection Disabled" || t == "Security Level is Downgraded to 0") << t;
  // The lambda lets m be const. An smatch holds 2 entries only after a match: the whole line and
  // the digest group.
  const std::smatch m = [&] {
    std::smatch r;
    std::regex_search(report, r, std::regex("PCR 7 = ([0-9A-F]{64})"));
    return r;
  }();
  ASSERT_EQ(2u, m.size()) << report;
  EXPECT_EQ(Lower(m[1]), Lower(pcr7));
}

// For the TPM 1.2 case the report prints the digest in uppercase hex, so the expected line is
// built in uppercase.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST_P(HealthBoot, MeasurementsFollowTheSetupByteAndTheTpmTheBoardHas) {
  // 23 characters, the text without its terminator, which is what the SHA-1 is taken over.
  static constexpr char kDma[] = "DMA Protection Disabled";
  struct Case {
    const char* name;
    std::uint8_t dmaByte;
    const char* tpm;
    std::string reportLine;  // expected in the report
    bool logFile;
  };
  // With the DMA byte set to 1, nothing is extended into PCR 7, which stays all zeros. Without a
  // TPM, no log file is written.
  const Case cases[] = {
      {"dma-on", 1, "tpm2",
       "PCR 7 = "
       "0000000000000000000000000000000000000000000000000000000000000000",
       true},
      {"tpm12", 0, "tpm12", "\"DMA Protection Disabled\" digest " + Upper(HexOf(sim::Sha1(Bytes(kDma, kDma + 23)))),
       true},
      {"no-tpm", 0, "none", "TPM: none", false},
  };
  for (const Case& c : cases) {
    Json board = DefaultBoard();
    board["platform_health"]["tpm"] = c.tpm;
    // The whole SaSetup data becomes a single byte at offset 125, holding the case's value.
    for (Json& v : board["variables"])
      if (v["name"] == "SaSetup") v["data"] = Json::array({Json{{"offset", 125}, {"width", 1}, {"value", c.dmaByte}}});
    // Without controllers the downgrade flag stays 0.
    Json hobs = Json::array();
    for (const Json& h : board["hobs"]["list"])
      if (h["type"] != "controller_ports") hobs.push_back(h);
    board["hobs"]["list"] = hobs;
    // Each case has its own store, so no case carries variables over into the next.
    const std::string report = Boot(board, c.name, dir_ / (std::string(c.name) + ".sqlite"));
    EXPECT_NE(std::string::npos, report.find(c.reportLine)) << c.name << "\n" << report;
    EXPECT_EQ(c.logFile, fs::exists(dir_ / c.name / "tcg-eventlog.bin")) << c.name;
  }
}

// The text of one section of mtrr.txt.
std::string Section(const std::string& text, const std::string& title) {
  // Returns the text from "== title" up to the next line that starts with "== ", or to the end.
  // The search starts one character on so the section's own heading does not end it. Returns an
  // empty string when the title is missing, which the callers' ASSERT_FALSE catches.
  const std::size_t at = text.find("== " + title);
  if (at == std::string::npos) return "";
  const std::size_t end = text.find("\n== ", at + 1);
  return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Sets MSR `index` of every processor's defaults in the board.
void SetMsr(Json& board, const std::string& index, const std::string& value) {
  // Changes only entries whose index string matches exactly: "0x20a" would not match "0x20A". An
  // index that is not there changes nothing.
  for (Json& m : board["processor_defaults"]["msrs"])
    if (m["index"] == index) m["value"] = value;
}

TEST_P(HealthBoot, TheControllerBehindARootPortDecidesTheDowngradeMeasurement) {
  // DMA protection on; the default board's controller behind hub root port 2 (0:28.1),
  // which has no bus of its own, so the query lends it bus 0x3F.
  // The query reads the controller's device ID at most 500 times while it reads all ones.
  struct Case {
    const char* name;
    Json level;
    bool downgraded;
    int absentReads = 0;
    bool asked = true;
  };
  // Cases without the last two fields read the ID at once and are asked. At 499 reads of all ones
  // the 500th read answers; at 500 it never answers, no command is sent, and the boot measures the
  // downgrade.
  const Case cases[] = {
      {"level 5", 5, false},
      {"level 2", 2, true},
      {"never answers", nullptr, true},
      {"level 5 at the 500th read", 5, false, 499},
      {"level 5 not there after 500 reads", 5, true, 500, false},
  };
  for (const Case& c : cases) {
    Json board = DefaultBoard();
    for (Json& v : board["variables"])
      if (v["name"] == "SaSetup") v["data"] = Json::array({Json{{"offset", 125}, {"width", 1}, {"value", 1}}});
    // A null level is the controller that never answers, which also leads to the downgrade
    // measurement.
    board["platform"]["discrete_controllers"][0]["security_level"] = c.level;
    board["platform"]["discrete_controllers"][0]["absent_reads"] = c.absentReads;
    const std::string report = Boot(board, "controller", dir_ / "store.sqlite");
    std::string yaml, pcr7;
    ASSERT_EQ(0, RunCommand("tpm2_eventlog " + (dir_ / "controller" / "tcg-eventlog.bin").string(), &yaml)) << yaml;
    std::vector<std::string> texts;
    for (const LoggedEvent& e : ParseEventlog(yaml, &pcr7))
      if (e.pcr == 7) texts.push_back(e.text);
    EXPECT_EQ(c.downgraded ? std::vector<std::string>{"Security Level is Downgraded to 0"} : std::vector<std::string>{},
              texts)
        << c.name;
    const std::string codes = sim::testing::FileText(dir_ / "controller" / "progress-codes.txt");
    const std::string trace = sim::testing::FileText(dir_ / "controller" / "trace.txt");
    // Progress codes 0x7680 and 0x7681 must appear both in progress-codes.txt and in the trace
    // exactly when the controller was asked.
    for (const char* code : {"7680", "7681"}) {
      EXPECT_EQ(c.asked, codes.find(std::string("0x") + code) != std::string::npos) << c.name << "\n" << codes;
      EXPECT_EQ(c.asked, trace.find(std::string("POSTCODE = <0000") + code + ">") != std::string::npos)
          << c.name << "\n"
          << trace;
    }
    EXPECT_NE(std::string::npos,
              report.find(std::string(c.asked ? "1" : "0") + " command(s), reached on bus(es) 0x3F\n"))
        << c.name << "\n"
        << report;
    // Clears this case's output, so the next case cannot pass on files left behind; the store
    // stays shared.
    fs::remove_all(dir_ / "controller");
  }
}

TEST_P(HealthBoot, TheListenerLocatesNothingAtTpl31WithoutTheTableStore) {
  // PlatformServices alone: the health table is never built, so no table protocol was
  // kept before the exit-boot-services code arrives at TPL 31.
  Json board = DefaultBoard();
  // Only the PlatformServices driver is loaded.
  board["drivers"] = Json::array({"PlatformServices"});
  const std::string report = Boot(board, "alone", dir_ / "store.sqlite");
  EXPECT_NE(std::string::npos, report.find("PHAT: not published")) << report;
  // The report must count one listener for the status code and must not report a TPL error.
  EXPECT_NE(std::string::npos, report.find("Status codes reported: 0x3101019 (1 listener(s))")) << report;
  EXPECT_EQ(std::string::npos, report.find("TPL error")) << report;
}

TEST_P(HealthBoot, MtrrTextShowsTheRegistersBeforeAndAfterReadyToBoot) {
  Boot(DefaultBoard(), "mtrr", dir_ / "store.sqlite");
  const std::string text = sim::testing::FileText(dir_ / "mtrr" / "mtrr.txt");
  const std::string before = Section(text, "MTRRs before ready-to-boot");
  const std::string after = Section(text, "MTRRs after the boot");
  ASSERT_FALSE(before.empty()) << text;
  ASSERT_FALSE(after.empty()) << text;
  // The default type register has the memory type in its low byte (0x00 UC, 0x06 WB) and bits 10
  // and 11 set for fixed-range and MTRR enable, so 0xC00 becomes 0xC06 after the boot.
  EXPECT_NE(std::string::npos, before.find("default type 0xC00: UC, enabled, fixed enabled")) << before;
  EXPECT_NE(std::string::npos, before.find("0x00FF000000 size 0x0001000000 WP")) << before;
  EXPECT_NE(std::string::npos, after.find("default type 0xC06: WB, enabled, fixed enabled")) << after;
  EXPECT_EQ(std::string::npos, after.find(" WP")) << after;
  EXPECT_EQ(std::string::npos, after.find(" WB\n")) << "write-back is the default, no pair needs it\n" << after;
  // Processors 1 to 7 must hold the same registers as processor 0 after the boot.
  EXPECT_NE(std::string::npos, after.find("processors equal to processor 0: 1 2 3 4 5 6 7")) << after;
  EXPECT_EQ(std::string::npos, after.find("DIFFER")) << after;
}

TEST_P(HealthBoot, TheApertureTurnsUncachedAndMemoryUpToTouudWriteBack) {
  Json board = DefaultBoard();
  // The aperture at 256 GiB write-combining in pair 5; pair 3 (16-18 GiB) left out, so
  // write-back ends at 16 GiB below the 18 GiB top of upper usable memory.
  SetMsr(board, "0x20A", "0x4000000001");
  // Pair n sits at 0x200 + 2n, so pair 5 is 0x20A/0x20B and pair 3 is 0x206/0x207. The base
  // 0x4000000001 is 256 GiB with type 1, WC. The lowest set bit of the mask, ignoring valid bit
  // 11, is 0x10000000, so the range is 256 MiB.
  SetMsr(board, "0x20B", "0x7FF0000800");
  SetMsr(board, "0x206", "0x0");
  SetMsr(board, "0x207", "0x0");
  Boot(board, "aperture", dir_ / "store.sqlite");
  const std::string text = sim::testing::FileText(dir_ / "aperture" / "mtrr.txt");
  const std::string before = Section(text, "MTRRs before ready-to-boot");
  const std::string after = Section(text, "MTRRs after the boot");
  EXPECT_NE(std::string::npos, before.find("0x4000000000 size 0x0010000000 WC")) << before;
  EXPECT_EQ(std::string::npos, after.find(" WC")) << after;
  // [4 GiB, 32 GiB) write-back: above it, 32 GiB to 512 GiB is uncached.
  EXPECT_NE(std::string::npos, after.find("0x0800000000 size 0x0800000000 UC")) << after;
  EXPECT_NE(std::string::npos, after.find("processors equal to processor 0: 1 2 3 4 5 6 7")) << after;
}

}  // namespace
