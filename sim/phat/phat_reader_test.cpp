// The health-table reader over hand-built tables: a whole table decoded field by field,
// and each malformed shape refused with its reason.
#include "sim/phat/phat_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes `v` little-endian in `width` bytes, growing the vector first when the field runs past its
// end.
void Put(Bytes& b, std::size_t at, std::uint64_t v, int width) {
  if (b.size() < at + width) b.resize(at + width);
  for (int i = 0; i < width; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A header, one version record with one element, one health record "A" with 2 data bytes.
Bytes SampleTable() {
  Bytes t(36, 0);
  std::memcpy(t.data(), "PHAT", 4);
  t[8] = 1;
  std::memcpy(t.data() + 10, "OEMID ", 6);
  std::memcpy(t.data() + 16, "TABLEID ", 8);
  Put(t, 24, 5, 4);
  std::memcpy(t.data() + 28, "MSFT", 4);
  Put(t, 32, 0x0100000D, 4);
  // Version record: type 0, length 40 (12 bytes of header and count plus one 28-byte element),
  // revision 1, and count 1 at v + 8. The GUID bytes 1 to 16 are then pushed at v + 12.
  const std::size_t v = t.size();
  Put(t, v, 0, 2);
  Put(t, v + 2, 40, 2);
  t[v + 4] = 1;
  Put(t, v + 8, 1, 4);
  for (int i = 0; i < 16; ++i) t.push_back(static_cast<std::uint8_t>(i + 1));
  Put(t, v + 28, 0x0102030405060708ULL, 8);
  Put(t, v + 36, 0xAABBCCDD, 4);
  // At 76 here. The health record is 34 bytes: 28 bytes of header, 'A' and its zero terminator,
  // then 2 data bytes, which puts the data offset at 32.
  const std::size_t h = t.size();
  t.resize(h + 34, 0);
  Put(t, h, 1, 2);
  Put(t, h + 2, 28 + 4 + 2, 2);
  t[h + 4] = 1;
  t[h + 7] = 1;
  for (int i = 0; i < 16; ++i) t[h + 8 + i] = static_cast<std::uint8_t>(0xF0 + i);
  Put(t, h + 24, 32, 4);
  Put(t, h + 28, u'A', 2);
  Put(t, h + 30, 0, 2);
  Put(t, h + 32, 0xBEEF, 2);
  // The length is written only once every record is in place.
  Put(t, 4, t.size(), 4);
  std::uint8_t sum = 0;
  for (std::uint8_t b : t) sum = static_cast<std::uint8_t>(sum + b);
  // Byte 9 is still zero while the sum is taken, so storing its negation makes the whole table sum
  // to zero.
  t[9] = static_cast<std::uint8_t>(0 - sum);
  return t;
}

TEST(PhatReader, DecodesHeaderVersionAndHealthRecords) {
  std::string error;
  const Bytes bytes = SampleTable();
  const auto t = sim::ReadPhat(bytes, &error);
  ASSERT_TRUE(t) << error;
  EXPECT_TRUE(t->checksum_ok);
  EXPECT_EQ(bytes.size(), t->length);
  EXPECT_EQ("OEMID ", t->oem_id);
  EXPECT_EQ("TABLEID ", t->oem_table_id);
  EXPECT_EQ("MSFT", t->creator_id);
  EXPECT_EQ(0x0100000Du, t->creator_revision);
  ASSERT_EQ(2u, t->records.size());
  ASSERT_EQ(1u, t->records[0].elements.size());
  EXPECT_EQ(0x0102030405060708ULL, t->records[0].elements[0].version);
  EXPECT_EQ(0xAABBCCDDu, t->records[0].elements[0].producer);
  // GUID bytes 01 02 03 04 are read as a little-endian Data1, which gives 0x04030201.
  EXPECT_EQ(0x04030201u, t->records[0].elements[0].component.Data1);
  const sim::PhatRecord& h = t->records[1];
  EXPECT_EQ(1, h.healthy);
  EXPECT_EQ(0xF3F2F1F0u, h.signature.Data1);
  EXPECT_EQ(u"A", h.device_path);
  // 0xBEEF was written little-endian, so the data bytes are EF BE.
  EXPECT_EQ((Bytes{0xEF, 0xBE}), h.data);
  std::ostringstream text;
  sim::WritePhat(*t, text);
  EXPECT_NE(std::string::npos, text.str().find("checksum ok"));
  EXPECT_NE(std::string::npos, text.str().find("health healthy"));
}

TEST(PhatReader, ABadChecksumIsReportedNotRefused) {
  Bytes bytes = SampleTable();
  // Flipping one bit breaks the sum, yet the table must still decode.
  bytes[9] ^= 1;
  std::string error;
  const auto t = sim::ReadPhat(bytes, &error);
  ASSERT_TRUE(t) << error;
  EXPECT_FALSE(t->checksum_ok);
}

TEST(PhatReader, MalformedTablesAreRefusedWithTheirReason) {
  struct Case {
    const char* name;
    std::size_t at;
    std::uint64_t value;
    int width;
    const char* reason;
  };
  // Offsets into SampleTable: 38 is the version record's length, 44 its count, 76 + 24 the health
  // record's data offset and 76 + 30 its terminator. A 40-byte record holds one element, 500
  // exceeds the 110 bytes, and 60 exceeds the 34-byte health record.
  const Case cases[] = {
      {"signature", 0, 0x54414858, 4, "signature"},
      {"length past the bytes", 4, 500, 4, "outside"},
      {"record length 4", 38, 4, 2, "record length 4"},
      {"record past the table", 38, 200, 2, "record length 200"},
      {"count beyond the record", 44, 2, 4, "too short for its count"},
      {"data offset past the record", 76 + 24, 60, 4, "data offset"},
      {"text without terminator", 76 + 30, u'B', 2, "terminator"},
  };
  // Each case starts from a fresh sample, so exactly one field is wrong. The checksum is not
  // repaired, which is harmless because a bad sum is never refused.
  for (const Case& c : cases) {
    Bytes bytes = SampleTable();
    Put(bytes, c.at, c.value, c.width);
    std::string error;
    EXPECT_FALSE(sim::ReadPhat(bytes, &error)) << c.name;
    EXPECT_NE(std::string::npos, error.find(c.reason)) << c.name << ": " << error;
  }
}

}  // namespace
