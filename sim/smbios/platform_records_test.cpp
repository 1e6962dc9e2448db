/*
 * Tests BuildPlatformSmbiosRecords on the default board and on hand-built descriptions. Fields are
 * read back with a little-endian reader and a string-set reader. The tests check record order and
 * types, handles from the first one, the two-NUL endings, field values and cross-references, the
 * extended size fields for large memory, and that no mapped range is built when there is no
 * memory.
 */
#include "sim/smbios/platform_records.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "sim/board/default_board.h"

namespace sim {
namespace {

// Builds the value from the highest byte down, so the byte at `at` ends up lowest; {0x34, 0x12}
// gives 0x1234.
std::uint64_t Le(const std::vector<std::uint8_t>& b, std::size_t at, int width) {
  std::uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | b.at(at + i);
  return v;
}

// String `number` (from 1) of a structure; "" for 0.
std::string StringOf(const std::vector<std::uint8_t>& r, std::uint8_t number) {
  // The strings begin right after the formatted area, whose length is byte 1. Each earlier string
  // is skipped by its length plus its NUL.
  if (number == 0) return "";
  std::size_t at = r[1];
  for (std::uint8_t n = 1; n < number; ++n) at += std::string(reinterpret_cast<const char*>(&r[at])).size() + 1;
  return std::string(reinterpret_cast<const char*>(&r[at]));
}

std::vector<SmbiosRecordBytes> DefaultRecords(std::uint16_t first) {
  const Board board = DefaultBoard();
  return BuildPlatformSmbiosRecords(board.platform.smbios, SlotsOf(board), first);
}

TEST(PlatformSmbiosRecords, TheDefaultBoardHasEveryTypeOnceWithHandlesFromTheFirstOne) {
  const std::vector<SmbiosRecordBytes> records = DefaultRecords(0x0010);
  std::vector<int> types;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::vector<std::uint8_t>& r = records[i].bytes;
    types.push_back(r[0]);
    // Handles are consecutive from the first one, in record order.
    EXPECT_EQ(0x0010 + i, Le(r, 2, 2)) << "record " << i;
    // A record needs at least its formatted area plus the two closing NULs.
    ASSERT_GE(r.size(), r[1] + 2u);
    EXPECT_EQ(0, r[r.size() - 1]);
    EXPECT_EQ(0, r[r.size() - 2]) << "the string set ends in two NULs";
  }
  // The default board yields two hot-plug slots and two memory devices, so types 9 and 17 each
  // appear twice.
  EXPECT_EQ((std::vector<int>{1, 2, 3, 9, 9, 16, 17, 17, 19, 32}), types);
}

TEST(PlatformSmbiosRecords, FieldsComeFromTheBoardAndReferencesNameTheirRecords) {
  const std::vector<SmbiosRecordBytes> records = DefaultRecords(0x0020);
  const auto& system = records[0].bytes;
  EXPECT_EQ(0x1B, system[1]);
  EXPECT_EQ("BRDSIM", StringOf(system, system[4]));
  EXPECT_EQ("Client Board CB-1", StringOf(system, system[5]));
  EXPECT_EQ("Client Board", StringOf(system, system[0x1A]));
  // 6B3C1A2D-4E5F-4A7B-9C8D-1E2F3A4B5C6D, the first three fields little-endian.
  EXPECT_EQ((std::vector<std::uint8_t>{0x2D, 0x1A, 0x3C, 0x6B, 0x5F, 0x4E, 0x7B, 0x4A, 0x9C, 0x8D, 0x1E, 0x2F, 0x3A,
                                       0x4B, 0x5C, 0x6D}),
            std::vector<std::uint8_t>(system.begin() + 8, system.begin() + 24));
  const auto& baseboard = records[1].bytes;
  EXPECT_EQ("CB-1", StringOf(baseboard, baseboard[5]));
  EXPECT_EQ(0, baseboard[8]) << "an empty asset tag is no string";
  // Byte 0x0B of the baseboard must hold the handle of record 2, the chassis.
  EXPECT_EQ(Le(records[2].bytes, 2, 2), Le(baseboard, 0x0B, 2)) << "the baseboard names its chassis";
  // Slots: root ports 28.0 (port number 1) and 29.0 (port number 9), both hot-plug.
  struct SlotCase {
    std::size_t index;
    std::uint8_t devfn;
    std::uint16_t id;
  };
  // The expected device/function byte is device << 3 with function 0.
  for (const SlotCase& c : {SlotCase{3, 28 << 3, 1}, SlotCase{4, 29 << 3, 9}}) {
    const auto& slot = records[c.index].bytes;
    EXPECT_EQ(c.devfn, slot[0x10]);
    EXPECT_EQ(c.id, Le(slot, 0x09, 2));
    EXPECT_EQ(0x03, slot[0x0C]) << "PME and hot-plug";
  }
  const std::uint64_t array = Le(records[5].bytes, 2, 2);
  EXPECT_EQ(2u, Le(records[5].bytes, 0x0D, 2));
  // A maximum of 65536 MiB is 67108864 KiB, below 0x80000000, so the plain capacity field is used.
  EXPECT_EQ(65536u * 1024, Le(records[5].bytes, 0x07, 4));
  for (std::size_t i : {6, 7}) {
    EXPECT_EQ(array, Le(records[i].bytes, 0x04, 2));
    EXPECT_EQ(8192u, Le(records[i].bytes, 0x0C, 2));
    EXPECT_EQ(3200u, Le(records[i].bytes, 0x15, 2));
  }
  EXPECT_EQ("DIMM B1", StringOf(records[7].bytes, records[7].bytes[0x10]));
  EXPECT_EQ(array, Le(records[8].bytes, 0x0C, 2));
  // Two 8192 MiB devices make 16384 MiB, which is 16777216 KiB; the inclusive end is one less.
  EXPECT_EQ(16u * 1024 * 1024 - 1, Le(records[8].bytes, 0x08, 4)) << "16 GiB mapped, in KiB, inclusive";
}

TEST(PlatformSmbiosRecords, LargeSizesUseTheExtendedFields) {
  SmbiosDescription d;
  // 4<<20 MiB gives 4<<30 KiB, beyond the 0x80000000 limit, so the array uses its extended
  // capacity.
  d.maximum_capacity_mib = 4u << 20;  // 4 TiB
  SmbiosMemoryDescription big;
  big.locator = "DIMM";
  big.size_mib = 4u << 20;
  d.memory = std::vector<SmbiosMemoryDescription>{big};
  const std::vector<SmbiosRecordBytes> records = BuildPlatformSmbiosRecords(d, {}, 0);
  // No slots are passed, so only one record of each other type is built.
  ASSERT_EQ(7u, records.size());  // 1, 2, 3, 16, 17, 19, 32
  const auto& array = records[3].bytes;
  EXPECT_EQ(0x80000000u, Le(array, 0x07, 4));
  EXPECT_EQ(4ull << 40, Le(array, 0x0F, 8));
  const auto& device = records[4].bytes;
  // 4<<20 MiB is at least 0x7FFF, so the size goes into the extended field.
  EXPECT_EQ(0x7FFFu, Le(device, 0x0C, 2));
  EXPECT_EQ(4u << 20, Le(device, 0x1C, 4));
  const auto& range = records[5].bytes;
  EXPECT_EQ(0xFFFFFFFFu, Le(range, 0x04, 4));
  EXPECT_EQ((4ull << 40) - 1, Le(range, 0x17, 8));
}

TEST(PlatformSmbiosRecords, ABoardWithoutMemoryDevicesHasNoMappedRange) {
  SmbiosDescription d;
  // An empty list is set rather than left unset, so the default memory is not used.
  d.memory = std::vector<SmbiosMemoryDescription>{};
  std::map<int, int> count;
  for (const SmbiosRecordBytes& r : BuildPlatformSmbiosRecords(d, {}, 0)) ++count[r.bytes[0]];
  EXPECT_EQ(1, count[16]);
  EXPECT_EQ(0, count[17]);
  EXPECT_EQ(0, count[19]);
}

}  // namespace
}  // namespace sim
