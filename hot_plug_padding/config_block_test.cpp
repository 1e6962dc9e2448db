// The configuration-block lookup over hand-built block tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "hot_plug_padding/config_block.h"

namespace {

// These three GUIDs only serve to tell the blocks apart; their values play no other part in the
// cases.
constexpr EFI_GUID kA = "196BF9E3-20D7-4B7B-89F9-31C27208C9B9"_guid;
constexpr EFI_GUID kB = "1ED2D6F1-A9D2-476E-8E74-ADD95B051082"_guid;
constexpr EFI_GUID kC = "22EFC2DE-66EB-412D-9717-E77AA14E8776"_guid;

// One block to lay out. Its header always fits in the bytes laid out, even when the stated size is
// smaller than the header.
struct Block {
  EFI_GUID guid;
  std::uint16_t size;  // stated size; the bytes laid out are max(size, 24)
};

void Put16(std::vector<std::uint8_t>& t, std::size_t at, std::uint16_t v) {
  t[at] = static_cast<std::uint8_t>(v);
  t[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// A table of the given blocks. The header states their count and the sum of the sizes
// unless the case overrides either.
std::vector<std::uint8_t> Table(const std::vector<Block>& blocks, std::optional<std::uint16_t> total = {},
                                std::optional<std::uint16_t> count = {}) {
  // The header starts zeroed. Only total size and count are written, at their offsets, after the
  // blocks.
  std::vector<std::uint8_t> t(kConfigTableHeaderSize, 0);
  std::size_t sum = kConfigTableHeaderSize;
  for (const Block& b : blocks) {
    const std::size_t at = t.size();
    // Block bytes past the header are filled with 0xCC so that they do not accidentally match a
    // GUID.
    t.resize(at + std::max<std::size_t>(b.size, kConfigBlockHeaderSize), 0xCC);
    Put16(t, at + kConfigBlockSizeOffset, b.size);
    std::memcpy(&t[at + kConfigBlockGuidOffset], &b.guid, sizeof b.guid);
    // The default total follows the stated sizes, not the bytes laid out, and is cut to 16 bits.
    // That is why the cases with 0xFFFF or 0xFFF0 sizes give their own total.
    sum += b.size;
  }
  Put16(t, kConfigTableTotalSizeOffset, total.value_or(static_cast<std::uint16_t>(sum)));
  Put16(t, kConfigTableBlockCountOffset, count.value_or(static_cast<std::uint16_t>(blocks.size())));
  return t;
}

}  // namespace

TEST(ConfigBlock, LookupCases) {
  struct Case {
    std::string name;
    std::vector<std::uint8_t> table;
    EFI_GUID wanted;
    std::optional<std::size_t> offset;  // of the block found, or none
    std::size_t size = 0;               // the size the lookup gives the block found
  };
  // Offsets follow from the stated sizes: 36, then 36+40=76, then 76+48=124. With total 99 the
  // header at 76 needs 100, so B is not examined. With total 106, B states 48 but only 30 bytes
  // remain. With sizes 0 and 40 and count 2, block A at 36 is visited twice and B never. With
  // 0xFFF0, the next offset 65556 exceeds 200.
  const std::vector<Case> cases = {
      {"first block", Table({{kA, 40}, {kB, 48}}), kA, 36, 40},
      {"second block", Table({{kA, 40}, {kB, 48}}), kB, 76, 48},
      {"third block", Table({{kA, 40}, {kB, 48}, {kC, 24}}), kC, 124, 24},
      {"first of two with the same GUID", Table({{kB, 32}, {kA, 40}, {kB, 48}}), kB, 36, 32},
      {"absent", Table({{kA, 40}, {kB, 48}}), kC, std::nullopt},
      {"empty table", Table({}), kA, std::nullopt},
      {"count stops before the block", Table({{kA, 40}, {kB, 48}}, std::nullopt, 1), kB, std::nullopt},
      {"count of zero", Table({{kA, 40}}, std::nullopt, 0), kA, std::nullopt},
      {"total size ends before the block", Table({{kA, 40}, {kB, 48}}, 76), kB, std::nullopt},
      {"block header reaches past the total size", Table({{kA, 40}, {kB, 48}}, 76 + 23), kB, std::nullopt},
      // A block that states more than the table holds from its offset is clipped to it.
      {"block header just inside the total size", Table({{kA, 40}, {kB, 48}}, 76 + 24), kB, 76, 24},
      {"block stating more than the table holds", Table({{kA, 40}, {kB, 48}}, 76 + 30), kB, 76, 30},
      {"block stating its whole 16 bits", Table({{kA, 0xFFFF}}, 36 + 40), kA, 36, 40},
      {"block stating less than its header", Table({{kA, 8}, {kB, 40}}, 200, 1), kA, 36, 8},
      {"total size below the header", Table({{kA, 40}}, 20), kA, std::nullopt},
      {"zero-size block repeats until the count ends", Table({{kA, 0}, {kB, 40}}, 200, 2), kB, std::nullopt},
      {"oversized block steps past the table", Table({{kA, 0xFFF0}, {kB, 40}}, 200), kB, std::nullopt},
  };
  for (const Case& c : cases) {
    // Non-zero starting outputs show that a miss clears block and size rather than leaving them
    // untouched.
    void* block = reinterpret_cast<void*>(1);
    UINTN size = 1;
    const EFI_STATUS status = ConfigBlockFind(c.table.data(), c.wanted, &block, &size);
    if (c.offset) {
      EXPECT_EQ(EFI_SUCCESS, status) << c.name;
      EXPECT_EQ(c.table.data() + *c.offset, block) << c.name;
      EXPECT_EQ(c.size, size) << c.name;
    } else {
      EXPECT_EQ(EFI_NOT_FOUND, status) << c.name;
      EXPECT_EQ(nullptr, block) << c.name;
      EXPECT_EQ(0u, size) << c.name;
    }
  }
}

TEST(ConfigBlock, BlockSizeAndNullArguments) {
  // The total is 36+40+0x1234, so B's size fits within the table and comes back unclipped.
  const std::vector<std::uint8_t> t = Table({{kA, 40}, {kB, 0x1234}});
  void* block = nullptr;
  UINTN size = 0;
  ASSERT_EQ(EFI_SUCCESS, ConfigBlockFind(t.data(), kB, &block, &size));
  EXPECT_EQ(0x1234u, size);
  EXPECT_EQ(EFI_INVALID_PARAMETER, ConfigBlockFind(t.data(), kB, nullptr, &size));
  EXPECT_EQ(EFI_INVALID_PARAMETER, ConfigBlockFind(t.data(), kB, &block, nullptr));
  // Reset to non-null to check that a null table still clears the block output.
  block = reinterpret_cast<void*>(1);
  EXPECT_EQ(EFI_INVALID_PARAMETER, ConfigBlockFind(nullptr, kB, &block, &size));
  EXPECT_EQ(nullptr, block);
}
