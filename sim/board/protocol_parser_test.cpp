// The board's "protocols" list: raw interfaces, policy block tables and the errors.
#include "sim/board/protocol_parser.h"

#include <gtest/gtest.h>

#include <string>

#include "sim/board/board_parser.h"

namespace sim {
namespace {

// Wraps the list in a minimal board named "b" and read from "b.json", so every error message
// starts with "b.json: ".
std::optional<Board> Parse(const std::string& protocols, std::string* error) {
  return ParseBoard(R"({"name": "b", "protocols": )" + protocols + "}", "b.json", error);
}

// Reads a little-endian 16-bit field, matching how the table writer stores sizes and counts.
std::uint16_t U16(const std::vector<std::uint8_t>& b, std::size_t at) { return b[at] | (b[at + 1] << 8); }

TEST(BoardProtocols, RawInterfaceBytes) {
  std::string error;
  const auto board = Parse(
      R"([{"guid": "0D66A1CF-79AD-494B-978B-B25981689334", "size": 4, "data": [{"offset": 0, "width": 2, "value": "0x1234"}]}])",
      &error);
  ASSERT_TRUE(board) << error;
  ASSERT_EQ(1u, board->protocols.size());
  EXPECT_EQ("0D66A1CF-79AD-494B-978B-B25981689334"_guid, board->protocols[0].guid);
  // The width-2 value 0x1234 at offset 0 is stored little-endian as 34 12, and the other two bytes
  // stay zero.
  EXPECT_EQ((std::vector<std::uint8_t>{0x34, 0x12, 0, 0}), board->protocols[0].interface);
}

// The table header carries the total size and the block count; each block its size and
// GUID, and the data lands after the block header.
TEST(BoardProtocols, ConfigBlocksBuildABlockTable) {
  std::string error;
  const auto board = Parse(R"([{"guid": "543D5C93-6A28-4513-859A-82A7B912CBBE", "config_blocks": [
      {"guid": "22EFC2DE-66EB-412D-9717-E77AA14E8776", "size": 48, "data": [{"offset": 44, "width": 4, "value": "0xA1B2C3D4"}]},
      {"guid": "06985984-AFA3-429C-80CD-6943F338314D", "size": 32}]}])",
                           &error);
  ASSERT_TRUE(board) << error;
  // The table is 36 header bytes, then the 48-byte block at 36, then the 32-byte block at 84.
  const std::vector<std::uint8_t>& t = board->protocols[0].interface;
  ASSERT_EQ(36u + 48 + 32, t.size());
  EXPECT_EQ(t.size(), U16(t, kBlockTableTotalSizeAt));
  EXPECT_EQ(2, U16(t, kBlockTableCountAt));
  EXPECT_EQ(48, U16(t, 36 + kConfigBlockSizeAt));
  EFI_GUID first{};
  std::memcpy(&first, t.data() + 36 + kConfigBlockGuidAt, sizeof first);
  EXPECT_EQ("22EFC2DE-66EB-412D-9717-E77AA14E8776"_guid, first);
  // The 4-byte value at block offset 44 is stored little-endian, so its low byte 0xD4 sits at 36 +
  // 44 and its high byte 0xA1 at 36 + 47.
  EXPECT_EQ(0xD4, t[36 + 44]);
  EXPECT_EQ(0xA1, t[36 + 47]);
  EXPECT_EQ(32, U16(t, 36 + 48 + kConfigBlockSizeAt));
  EFI_GUID second{};
  std::memcpy(&second, t.data() + 36 + 48 + kConfigBlockGuidAt, sizeof second);
  EXPECT_EQ("06985984-AFA3-429C-80CD-6943F338314D"_guid, second);
}

TEST(BoardProtocols, BadEntriesNameTheirField) {
  struct Case {
    const char* protocols;
    const char* message;
  };
  // Each case is one bad list together with the expected start of its error. Because the cases
  // cover size 0, mixed forms, a short block, a write into the block header, table overflow, a
  // duplicate GUID in different case and an unknown key, every check in the parser is exercised.
  const Case cases[] = {
      {R"([{"guid": "0D66A1CF-79AD-494B-978B-B25981689334", "size": 0}])",
       "b.json: protocols[0].size: must be at least 1"},
      {R"([{"guid": "0D66A1CF-79AD-494B-978B-B25981689334", "size": 2, "config_blocks": []}])",
       "b.json: protocols[0]: gives either size and data or config_blocks"},
      {R"([{"guid": "0D66A1CF-79AD-494B-978B-B25981689334", "config_blocks": [{"guid": "0D66A1CF-79AD-494B-978B-B25981689334", "size": 23}]}])",
       "b.json: protocols[0].config_blocks[0].size: must be at least 24 (the block header)"},
      {R"([{"guid": "0D66A1CF-79AD-494B-978B-B25981689334", "config_blocks": [{"guid": "0D66A1CF-79AD-494B-978B-B25981689334", "size": 30, "data": [{"offset": 20, "width": 1, "value": 1}]}]}])",
       "b.json: protocols[0].config_blocks[0].data[0]: must not write the 24-byte block header"},
      {R"([{"guid": "0D66A1CF-79AD-494B-978B-B25981689334", "config_blocks": [{"guid": "0D66A1CF-79AD-494B-978B-B25981689334", "size": "0xFFF0"}]}])",
       "b.json: protocols[0].config_blocks[0].size: makes the table larger than 0xFFFF bytes"},
      {R"([{"guid": "0D66A1CF-79AD-494B-978B-B25981689334", "size": 1}, {"guid": "0d66a1cf-79ad-494b-978b-b25981689334", "size": 1}])",
       "b.json: protocols[1]: duplicates protocols[0] (same GUID)"},
      {R"([{"guid": "0D66A1CF-79AD-494B-978B-B25981689334", "size": 1, "extra": 1}])", "b.json: protocols[0].extra"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(Parse(c.protocols, &error)) << c.protocols;
    // rfind with start position 0 only matches at position 0, so this checks that the message is a
    // prefix of the error. For the unknown-key case, only the path is checked.
    EXPECT_EQ(0u, error.rfind(c.message, 0)) << error;
  }
}

}  // namespace
}  // namespace sim
