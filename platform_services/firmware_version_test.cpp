// The type 221 firmware version record on simulated boards: the builder's two forms, the
// version readers, the LAN PHY reading and its remembered revision.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "platform_services/firmware_version.h"
#include "platform_services/lan_phy.h"
#include "platform_services/platform_services_test_support.h"
#include "platform_services/version_text.h"
#include "sim/board/default_board.h"

namespace {

using platform_test::PlatformBoard;
using sim::testing::BoardWith;

// One decoded 7-byte entry: the name string number, the version string number, major, minor,
// revision and the little-endian 16-bit build.
struct Entry {
  std::uint8_t name, version, major, minor, revision;
  std::uint16_t build;
  bool operator==(const Entry&) const = default;
};

struct Record {
  std::vector<std::uint8_t> bytes;
  std::vector<Entry> entries;
  std::vector<std::string> strings;
};

// The variable's bytes, or the status of the read.
EFI_STATUS FviVariable(PlatformBoard& b, std::vector<std::uint8_t>* data) {
  std::uint8_t buffer[64] = {};
  UINTN size = sizeof buffer;
  const EFI_STATUS s =
      b.harness().variables().Get(u"PlatformFviSetupDataVar", &kPlatformFviSetupDataGuid, nullptr, &size, buffer);
  if (!EfiError(s)) data->assign(buffer, buffer + size);
  return s;
}

// The board's type 221 structure after start-up and the boot-phase signal.
Record BuildRecord(PlatformBoard& b) {
  // The builder waits for the boot-phase protocol, so the record exists only after Start followed
  // by the signal.
  EXPECT_EQ(EFI_SUCCESS, b.Start());
  b.platform().SignalBootPhase();
  Record r;
  const auto& records = b.platform().Smbios().Records();
  // Finding more than one type 221 structure fails the check, and the last one found is kept.
  for (std::size_t i = 0; i < records.size(); ++i)
    if (records[i].bytes[0] == kFirmwareVersionRecordType) {
      EXPECT_TRUE(r.bytes.empty()) << "one record only";
      r.bytes = b.platform().Smbios().RecordBytes(i);
    }
  // Fewer than 5 bytes means no record was found, so entries and strings stay empty.
  if (r.bytes.size() < 5) return r;
  for (std::size_t k = 0; k < r.bytes[4]; ++k) {
    const std::uint8_t* e = &r.bytes[5 + 7 * k];
    r.entries.push_back(Entry{e[0], e[1], e[2], e[3], e[4], static_cast<std::uint16_t>(e[5] | e[6] << 8)});
  }
  // Strings begin at the formatted length, byte 1. The scan stops at the empty string that ends
  // the set, or at the end of the bytes.
  for (std::size_t at = r.bytes[1]; at < r.bytes.size() && r.bytes[at] != 0;) {
    r.strings.emplace_back(reinterpret_cast<const char*>(&r.bytes[at]));
    at += r.strings.back().size() + 1;
  }
  return r;
}

constexpr std::uint16_t kUnknownBuild = 0xFFFF;

TEST(FirmwareVersionRecord, DefaultBoardHasTheFourteenComponentLayout) {
  PlatformBoard b(sim::DefaultBoard());
  const Record r = BuildRecord(b);
  // 5 + 14 × 7 = 103.
  ASSERT_EQ(103, r.bytes.at(1));
  ASSERT_EQ(14u, r.entries.size());
  // Names and "Disabled" version strings in entry order, numbered from 1 as they appear.
  std::vector<std::string> expected;
  for (const CHAR8* s : kFirmwareVersionStrings)
    if (s != nullptr) expected.emplace_back(s);
  EXPECT_EQ(expected, r.strings);
  // Every name takes the next number, and only entries 2 to 4 also number a version. Entry 6's
  // name is therefore 10: two plain names and three name/version pairs come first.
  std::uint8_t next = 1;
  for (std::size_t k = 0; k < 14; ++k) {
    EXPECT_EQ(next++, r.entries[k].name) << k;
    if (kFirmwareVersionStrings[2 * k + 1] != nullptr)
      EXPECT_EQ(next++, r.entries[k].version) << k;
    else
      EXPECT_EQ(0, r.entries[k].version) << k;
  }
  // Versions from the default board: PHY 0xA3 (remembered from this first boot), the
  // network driver's binding version 0x01081300, the type 0 structure's EC bytes 2.5,
  // graphics text 9.0.1055, the storage driver's name 18.2.6.1009, PD0 0x01020304 in
  // format 2, PD1 0 (unknown).
  EXPECT_EQ((Entry{1, 0, 0, 0, 0, 0xA3}), r.entries[kLanPhyEntry]);
  // Entry 1, the sensor firmware, has no reader, so it stays unknown.
  EXPECT_EQ((Entry{2, 0, 0xFF, 0xFF, 0xFF, kUnknownBuild}), r.entries[1]);
  // Binding version 0x01081300 splits into 0x01, 0x08, 0x13, with the low byte 0x00 as build.
  EXPECT_EQ((Entry{10, 0, 0x01, 0x08, 0x13, 0x00}), r.entries[kUndiEntry]);
  EXPECT_EQ((Entry{11, 0, 2, 5, 0, 0}), r.entries[kEcEntry]);
  EXPECT_EQ((Entry{12, 0, 0, 0x09, 0x00, 0x1055}), r.entries[kGopEntry]);
  EXPECT_EQ((Entry{14, 0, 0, 7, 0, 0}), r.entries[kPlatformEntry]);
  EXPECT_EQ((Entry{15, 0, 18, 2, 6, 1009}), r.entries[kRstEntry]);
  // 0x01020304 in format 2 gives the bytes 1, 2, 3, 4.
  EXPECT_EQ((Entry{16, 0, 1, 2, 3, 4}), r.entries[kPd0Entry]);
  EXPECT_EQ((Entry{17, 0, 0xFF, 0xFF, 0xFF, kUnknownBuild}), r.entries[kPd1Entry]);
  // The revision is remembered for the next boot.
  std::vector<std::uint8_t> data;
  ASSERT_EQ(EFI_SUCCESS, FviVariable(b, &data));
  // The 9-byte variable holds the revision in byte 0, with the rest zero.
  EXPECT_EQ((std::vector<std::uint8_t>{0xA3, 0, 0, 0, 0, 0, 0, 0, 0}), data);
}

TEST(FirmwareVersionRecord, ValueFourElevenGivesTheElevenComponentRecord) {
  // With PCD 411 TRUE, FullRecordPrepare never runs, so the PD0 value and its format go unread and
  // the record has 11 entries.
  PlatformBoard b(BoardWith(R"({"pcd": [{"token": 411, "type": "bool", "value": true},
      {"token": 567, "type": "uint32", "value": "0x01020304"}, {"token": 296, "type": "uint8", "value": 2}]})"));
  const Record r = BuildRecord(b);
  // 5 + 11 × 7 = 82.
  ASSERT_EQ(82, r.bytes.at(1));
  ASSERT_EQ(11u, r.entries.size());
  EXPECT_EQ("Platform Version", r.strings.back());
  // The last name is entry 10's, because the 11-entry form stops there.
  EXPECT_EQ(14u, r.strings.size());  // 11 names and 3 "Disabled"
}

TEST(FirmwareVersionRecord, ValueThreeFortyFourClearsThePortControllerValues) {
  // PD0 and PD1 hold real values in format 2, yet PCD 344 zeroes them before decoding.
  PlatformBoard b(BoardWith(R"({"pcd": [{"token": 344, "type": "bool", "value": true},
      {"token": 567, "type": "uint32", "value": "0x01020304"}, {"token": 568, "type": "uint32", "value": "0x0A0B0C0D"},
      {"token": 296, "type": "uint8", "value": 2}]})"));
  const Record r = BuildRecord(b);
  ASSERT_EQ(14u, r.entries.size());
  EXPECT_EQ(kUnknownBuild, r.entries[kPd0Entry].build);
  EXPECT_EQ(0xFF, r.entries[kPd0Entry].major);
  EXPECT_EQ(kUnknownBuild, r.entries[kPd1Entry].build);
  // value_or(1) makes a missing PCD value fail rather than pass as 0.
  EXPECT_EQ(0u, b.harness().pcd()->Value(567).value_or(1));
  EXPECT_EQ(0u, b.harness().pcd()->Value(568).value_or(1));
}

TEST(FirmwareVersionRecord, MissingComponentsLeaveTheirEntriesUnknown) {
  // No network boot driver image, no type 0 structure, no graphics-version protocol, no
  // storage driver image.
  PlatformBoard b(
      BoardWith(R"({"hobs": {"list": []}, "platform": {"firmware_drivers": [], "graphics_version": null}})"));
  const Record r = BuildRecord(b);
  ASSERT_EQ(14u, r.entries.size());
  // The build is 0x00FF, not 0xFFFF: the not-found sentinel 0xFFFFFFFF is split with only its low
  // byte in build.
  EXPECT_EQ((Entry{10, 0, 0xFF, 0xFF, 0xFF, 0x00FF}), r.entries[kUndiEntry]);
  EXPECT_EQ((Entry{11, 0, 0xFF, 0xFF, 0xFF, kUnknownBuild}), r.entries[kEcEntry]);
  EXPECT_EQ((Entry{12, 0, 0xFF, 0xFF, 0xFF, kUnknownBuild}), r.entries[kGopEntry]);
  EXPECT_EQ((Entry{15, 0, 0xFF, 0xFF, 0xFF, kUnknownBuild}), r.entries[kRstEntry]);
}

TEST(FirmwareVersionRecord, TheLanPhyEntryFollowsTheVariableTheConditionsAndThePhy) {
  struct Case {
    const char* name;
    std::string patch;
    std::uint16_t build;  // entry 1's build; kUnknownBuild when the PHY is not asked
    bool phyAsked;
    int variableByte;  // byte 0 of the variable after the boot, -1 when absent
  };
  // A Setup variable plus a 9-byte PlatformFviSetupDataVar whose byte 0 is patched. Each case
  // closes the JSON with the value it wants, for example 92, which is 0x5C.
  const std::string fvi = R"("variables": [{"name": "Setup", "guid": "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9",
      "attributes": "0x7", "size": 4606}, {"name": "PlatformFviSetupDataVar", "guid": "F375CC65-6065-48F3-8370-6C6533741D3F",
      "attributes": "0x3", "size": 9, "data": [{"offset": 0, "width": 1, "value": )";
  // A remembered non-zero revision is used without asking the PHY, and a remembered 0 gives build
  // 0, also without asking. A revision over 8 bits keeps its full build in the record, while the
  // variable stores the low byte (0x0A31 becomes 0x31). Stuck ownership or commands give build 0
  // with 0 remembered. The strap case leaves the entry unknown and writes no variable.
  const Case cases[] = {
      {"first boot: read and remembered", "{}", 0xA3, true, 0xA3},
      {"remembered revision", "{" + fvi + "92}]}]}", 0x5C, false, 0x5C},
      {"remembered 0: PHY not asked", "{" + fvi + "0}]}]}", 0, false, 0},
      {"revision above 8 bits: the variable keeps the low byte", R"({"platform": {"phy": {"revision": "0x0A31"}}})",
       0x0A31, true, 0x31},
      {"revision 0 at first: PHY reset, then read again",
       R"({"platform": {"phy": {"revision": "0x00A3", "zero_reads": 3}}})", 0xA3, true, 0xA3},
      {"ownership never granted", R"({"platform": {"phy": {"revision": "0x00A3", "semaphore_stuck": true}}})", 0, false,
       0},
      {"commands never complete", R"({"platform": {"phy": {"revision": "0x00A3", "command_stuck": true}}})", 0, false,
       0},
      {"LAN disabled by strap", R"({"mmio_regions": [{"base": "0xFE000000", "size": "0x10000", "contents":
          [{"offset": "0x1E34", "width": 4, "value": "0x00080000"}]}]})",
       kUnknownBuild, false, -1},
  };
  for (const Case& c : cases) {
    PlatformBoard b(BoardWith(c.patch));
    const Record r = BuildRecord(b);
    ASSERT_EQ(14u, r.entries.size()) << c.name;
    EXPECT_EQ(c.build, r.entries[kLanPhyEntry].build) << c.name;
    // Major is 0 whenever a build was reported, and 0xFF only when the entry stayed unknown.
    const std::uint8_t other = c.build == kUnknownBuild ? 0xFF : 0;
    EXPECT_EQ(other, r.entries[kLanPhyEntry].major) << c.name;
    const sim::PhyController* phy = b.platform().Phy();
    ASSERT_NE(nullptr, phy) << c.name;
    bool revisionRead = false;
    // The PHY counts as asked once any read of PHY address 2, register 3 appears.
    for (const auto& a : phy->PhyAccesses()) revisionRead = revisionRead || (!a.write && a.phy == 2 && a.reg == 3);
    EXPECT_EQ(c.phyAsked, revisionRead) << c.name;
    // Ownership is given back and the controller's power state and command byte restored.
    EXPECT_EQ(0u, phy->Register(0xF00) & 0x20) << c.name;
    EXPECT_EQ(0x0003u, b.machine().PeekMmio(0xC00FE0CC, 2)) << c.name;
    EXPECT_EQ(0x00u, b.machine().PeekMmio(0xC00FE004, 1)) << c.name;
    std::vector<std::uint8_t> data;
    const EFI_STATUS s = FviVariable(b, &data);
    // The strap case expects the variable to be absent, not zero.
    if (c.variableByte < 0) {
      EXPECT_EQ(EFI_NOT_FOUND, s) << c.name;
    } else {
      ASSERT_EQ(EFI_SUCCESS, s) << c.name;
      EXPECT_EQ(c.variableByte, data.at(0)) << c.name;
    }
  }
}

TEST(FirmwareVersionParts, VersionTextsAndPortControllerFormats) {
  struct Text {
    const char16_t* text;
    UINT32 base;
    UINTN fields;
    std::array<UINT32, 4> expected;
  };
  // Base 16 takes decimal digits as hex digits. Fields past the text, or past the count, read 0,
  // and text fields beyond the count are ignored. A non-digit separates fields, as in "v1x.2", and
  // empty text gives all zeros.
  const Text texts[] = {
      {u"9.0.1055", 16, 3, {0x9, 0x0, 0x1055, 0}},
      {u"18.2.6.1009",
       10,
       4,
       {
           18,
           2,
           6,
           1009,
       }},
      {u"RST 18.2.6.1009 RAID", 10, 4, {18, 2, 6, 1009}},
      {u"1.2.3.4.5", 10, 4, {1, 2, 3, 4}},
      {u"7.8.9.10", 16, 3, {0x7, 0x8, 0x9, 0}},
      {u"v1x.2", 10, 4, {1, 2, 0, 0}},
      {u"", 10, 4, {0, 0, 0, 0}},
  };
  for (const Text& t : texts) {
    // The 9s show whether the parser writes every slot. Even with a count of 3, the fourth slot is
    // expected to be 0.
    UINT32 fields[4] = {9, 9, 9, 9};
    VersionTextParse(t.text, 1000, t.base, t.fields, fields);
    EXPECT_EQ(t.expected, (std::array<UINT32, 4>{fields[0], fields[1], fields[2], fields[3]}))
        << std::string(t.text, t.text + std::char_traits<char16_t>::length(t.text));
  }
  struct Port {
    UINT32 value;
    UINT8 format;
    ComponentVersion expected;
  };
  // Format 4, and value 0 in any format, must leave the preset 0xAA, 0xBB, 0xCC, 0xDDDD untouched.
  const Port ports[] = {
      {0x12345678, 1, {0x1, 0x2, 0x34, 0x5678}}, {0x12345678, 2, {0x12, 0x34, 0x56, 0x78}},
      {0x12345678, 3, {0x12, 0x34, 0x56, 0x78}}, {0x12345678, 4, {0xAA, 0xBB, 0xCC, 0xDDDD}},
      {0, 2, {0xAA, 0xBB, 0xCC, 0xDDDD}},
  };
  for (const Port& p : ports) {
    ComponentVersion v{0xAA, 0xBB, 0xCC, 0xDDDD};
    PortControllerVersionDecode(p.value, p.format, &v);
    EXPECT_EQ(p.expected.major, v.major) << p.value << " " << int(p.format);
    EXPECT_EQ(p.expected.minor, v.minor) << p.value << " " << int(p.format);
    EXPECT_EQ(p.expected.revision, v.revision) << p.value << " " << int(p.format);
    EXPECT_EQ(p.expected.build, v.build) << p.value << " " << int(p.format);
  }
}

}  // namespace
