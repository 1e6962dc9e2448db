// Type 7 and type 4 records made from cache and processor HOBs, read back from the
// simulated SMBIOS store.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform_services/platform_services_test_support.h"
#include "platform_services/smbios_records.h"

namespace {

using platform_test::PlatformBoard;
using sim::testing::BoardWith;

using Bytes = std::vector<std::uint8_t>;

// Each byte becomes two upper-case hex digits and a space; `two` holds those three characters plus
// the NUL.
std::string Hex(const Bytes& b) {
  std::string s;
  char two[4];
  for (std::uint8_t x : b) {
    std::snprintf(two, sizeof two, "%02X ", x);
    s += two;
  }
  return s;
}

// Builds a JSON entry for the simulated board's HOB list: one GUID HOB whose whole payload is
// `data`, at offset 0.
std::string GuidHob(const char* guid, const Bytes& data) {
  return std::string(R"({"type": "guid", "guid": ")") + guid + R"(", "size": )" + std::to_string(data.size()) +
         R"(, "data": [{"offset": 0, "bytes": ")" + Hex(data) + R"("}]})";
}

constexpr const char* kCacheHob = "D805B74E-1460-4755-BB36-1E8C8AD678D7";
constexpr const char* kProcessorHob = "E6D73D92-FF56-4146-AFAC-1C18817D6871";

Bytes CacheHob(std::uint16_t processor, std::uint8_t level, std::uint8_t assoc, const char* name) {
  // 27 bytes of fixed cache fields; the string area is appended after them.
  Bytes c(27, 0);
  c[0] = static_cast<std::uint8_t>(processor);
  c[1] = static_cast<std::uint8_t>(processor >> 8);
  c[4] = 1;
  // Stores level - 1 in bits 2..0, and the reader's mask drops the set high bit. Example: level 3
  // gives 0x82, which is index 2.
  c[5] = static_cast<std::uint8_t>(0x80 | (level - 1));
  c[6] = 0x01;
  // Non-zero bytes let the copied range be told apart from the zeroed tail. Byte 18, the last byte
  // the short form copies, is then overwritten with assoc.
  for (int i = 7; i < 27; ++i) c[i] = static_cast<std::uint8_t>(0x40 + i);  // recognisable field bytes
  c[18] = assoc;
  c.insert(c.end(), name, name + std::strlen(name) + 1);
  // A second NUL after the name's own NUL closes the string area.
  c.push_back(0);
  return c;
}

// Manufacturer-first (7) or version-first (16) flags and the two texts of the area.
Bytes ProcessorHob(std::uint16_t processor, bool manufacturerFirst, bool versionFirst, const std::string& first,
                   const std::string& second) {
  Bytes p(34, 0);
  // The processor index sits at bytes 2-3, unlike in the cache HOB.
  p[2] = static_cast<std::uint8_t>(processor);
  p[3] = static_cast<std::uint8_t>(processor >> 8);
  p[4] = 3;
  // Together with byte 6, this reads as family 2 = 0x01C6.
  p[5] = 0xC6;
  p[6] = 0x01;
  p[7] = manufacturerFirst;
  p[16] = versionFirst;
  p[26] = 6;   // core count
  p[28] = 5;   // cores enabled
  p[30] = 12;  // thread count
  p.insert(p.end(), first.begin(), first.end());
  p.push_back(0);
  p.insert(p.end(), second.begin(), second.end());
  p.push_back(0);
  // The closing NUL of the string area.
  p.push_back(0);
  return p;
}

std::string Board(const std::vector<std::string>& hobs, int major = 3, int minor = 3) {
  std::string list;
  // Joins the entries with commas; the SMBIOS version defaults to 3.3, which selects the long
  // cache form.
  for (const std::string& h : hobs) list += (list.empty() ? "" : ",") + h;
  return R"({"hobs": {"list": [)" + list + R"(]}, "platform": {"smbios_version": {"major": )" + std::to_string(major) +
         R"(, "minor": )" + std::to_string(minor) + "}}}";
}

// The strings after the formatted area, in order.
std::vector<std::string> Strings(const Bytes& record) {
  std::vector<std::string> out;
  // Strings start after the formatted area, and an empty string (the first NUL of the double NUL)
  // ends the walk.
  std::size_t at = record[1];
  while (at < record.size() && record[at] != 0) {
    const std::string s(reinterpret_cast<const char*>(&record[at]));
    out.push_back(s);
    at += s.size() + 1;
  }
  return out;
}

TEST(SmbiosCacheRecords, LengthFollowsTheSmbiosVersionAndTheFieldsAndStringsAreCopied) {
  struct Case {
    int major, minor;
    std::uint8_t length;
  };
  // Version 3.0 gives 19 bytes; 3.1, 3.7 and 4.0 give 27.
  for (const Case c : {Case{3, 0, 19}, Case{3, 1, 27}, Case{3, 7, 27}, Case{4, 0, 27}}) {
    const Bytes hob = CacheHob(0, 2, 0x08, "L2 Cache");
    // A new board per case, because the constructor clears the driver state and the ledger.
    PlatformBoard b(BoardWith(Board({GuidHob(kCacheHob, hob)}, c.major, c.minor)));
    ASSERT_EQ(EFI_SUCCESS, b.Start());
    ASSERT_EQ(1u, b.platform().Smbios().Records().size()) << c.major << "." << c.minor;
    const Bytes r = b.platform().Smbios().RecordBytes(0);
    EXPECT_EQ(7, r[0]);
    EXPECT_EQ(c.length, r[1]) << c.major << "." << c.minor;
    // Bytes 4 onward must match the HOB for the whole formatted length, so the short form stops at
    // HOB byte 18.
    EXPECT_TRUE(std::equal(r.begin() + 4, r.begin() + c.length, hob.begin() + 4)) << c.major << "." << c.minor;
    EXPECT_EQ(std::vector<std::string>{"L2 Cache"}, Strings(r));
    // Level 2 is index 1 in the table.
    EXPECT_EQ(b.platform().Smbios().Records()[0].handle, gPlatformServices.cacheHandles[0][1]);
  }
}

TEST(SmbiosProcessorRecords, StringsAreNumberedPerRecordAndCacheHandlesComeFromTheTable) {
  PlatformBoard b(BoardWith(Board({
      GuidHob(kCacheHob, CacheHob(1, 1, 0x07, "L1")), GuidHob(kCacheHob, CacheHob(1, 3, 0x09, "L3")),
      GuidHob(kCacheHob, CacheHob(1, 4, 0x09, "L4")),         // above L3: added, not linked
      GuidHob(kCacheHob, CacheHob(8, 1, 0x07, "elsewhere")),  // index 8: skipped
      GuidHob(kProcessorHob, ProcessorHob(0, true, false, "Maker", "Model A")),
      GuidHob(kProcessorHob, ProcessorHob(1, false, true, "Model B", "")),  // empty manufacturer
      GuidHob(kProcessorHob, ProcessorHob(2, false, false, "x", "y")),      // neither flag: no texts
      GuidHob(kProcessorHob, ProcessorHob(9, true, false, "M", "V")),       // index 9: skipped
      GuidHob(kProcessorHob, Bytes(25, 0)),  // padded to 32 bytes: shorter than its fields
  })));
  ASSERT_EQ(EFI_SUCCESS, b.Start());
  const auto& records = b.platform().Smbios().Records();
  // Three cache records (L1, L3 and L4 of processor 1) and three processor records; the index-8
  // HOB, the index-9 HOB and the short HOB add nothing.
  ASSERT_EQ(6u, records.size());
  struct Expect {
    std::uint8_t manufacturer, version;
    std::vector<std::string> strings;
    std::uint16_t l1, l2, l3;
  };
  const std::string oem = "To Be Filled By O.E.M.";
  // A level without a cache record is 0xFFFF, "no cache information" (0 would name a record).
  const Expect expect[] = {
      {2, 3, {"U3E1", "Maker", "Model A", oem, oem, oem}, 0xFFFF, 0xFFFF, 0xFFFF},
      {0, 2, {"U3E1", "Model B", oem, oem, oem}, records[0].handle, 0xFFFF, records[1].handle},
      {0, 0, {"U3E1", oem, oem, oem}, 0xFFFF, 0xFFFF, 0xFFFF},
  };
  // The processor records follow the three cache records, at positions 3, 4 and 5.
  for (std::size_t i = 0; i < 3; ++i) {
    const Bytes r = b.platform().Smbios().RecordBytes(3 + i);
    ASSERT_EQ(4, r[0]) << i;
    ASSERT_EQ(48, r[1]) << i;
    // The socket designation is always present, so it is always string 1.
    EXPECT_EQ(1, r[4]) << i;
    EXPECT_EQ(expect[i].manufacturer, r[7]) << i;
    EXPECT_EQ(expect[i].version, r[16]) << i;
    const std::uint8_t n = static_cast<std::uint8_t>(expect[i].strings.size());
    // The three OEM texts are always the last strings, so they take numbers n - 2 to n.
    EXPECT_EQ((std::vector<std::uint8_t>{static_cast<std::uint8_t>(n - 2), static_cast<std::uint8_t>(n - 1), n}),
              (std::vector<std::uint8_t>{r[32], r[33], r[34]}))
        << i;
    EXPECT_EQ(expect[i].strings, Strings(r)) << i;
    EXPECT_EQ(expect[i].l1, r[26] | r[27] << 8) << i;
    EXPECT_EQ(expect[i].l2, r[28] | r[29] << 8) << i;
    EXPECT_EQ(expect[i].l3, r[30] | r[31] << 8) << i;
    EXPECT_EQ(6, r[35]);
    EXPECT_EQ(5, r[36]);
    EXPECT_EQ(12, r[37]);
    // Byte 6 holds the family's low byte, while offsets 40-41 hold the full 16-bit family.
    EXPECT_EQ(0xC6, r[6]);
    EXPECT_EQ(0x01C6, r[40] | r[41] << 8);
    EXPECT_EQ(12, r[46] | r[47] << 8);
  }
}

TEST(SmbiosRecordHobs, ReadyMadeStructuresAreAddedOnlyWhenTheyEndInsideTheirHob) {
  // Type 1, length 8, one string "A" and the double NUL: 11 bytes, added unchanged.
  const Bytes good = {1, 8, 0, 0, 1, 0, 0, 0, 'A', 0, 0};
  const Bytes noStrings = {2, 4, 0, 0, 0, 0};
  const Bytes unterminated = {3, 4, 0, 0, 'B', 'C', 'D', 'E'};  // fills its HOB: no padding NULs
  // Declares 40 bytes inside a 6-byte HOB.
  const Bytes tooLong = {3, 40, 0, 0, 0, 0};
  constexpr const char* kRecordHob = "798E722E-15B2-4E13-8AE9-6BA30FF7F167";
  PlatformBoard b(BoardWith(Board({GuidHob(kRecordHob, good), GuidHob(kRecordHob, unterminated),
                                   GuidHob(kRecordHob, noStrings), GuidHob(kRecordHob, tooLong)})));
  // Only the initialisation step runs, and it alone adds these records.
  PlatformServicesInitialise(nullptr, b.harness().SystemTable());
  const auto& records = b.platform().Smbios().Records();
  // good and noStrings, in HOB order; unterminated and tooLong are refused.
  ASSERT_EQ(2u, records.size());
  EXPECT_EQ(good, b.platform().Smbios().RecordBytes(0));
  Bytes second = noStrings;
  // The stored record carries the handle the store assigned, and only its low byte is written into
  // the expected copy.
  second[2] = static_cast<std::uint8_t>(records[1].handle);
  EXPECT_EQ(second, b.platform().Smbios().RecordBytes(1));
}

}  // namespace
