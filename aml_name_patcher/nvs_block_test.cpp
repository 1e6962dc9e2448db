// Unpacking the 128-byte platform block into the 33-byte platform information block.
#include "aml_name_patcher/nvs_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <numeric>

namespace {

// A block with the signature, the given bytes at 33-48 and byte 5 chosen so that all
// 128 bytes sum to `sum` (modulo 256).
PlatformBlock Block(const std::array<UINT8, 16>& packed, UINT8 sum = 0, const char* signature = "$EmH") {
  PlatformBlock b{};
  for (int i = 0; i < 4; ++i) b.bytes[i] = static_cast<UINT8>(signature[i]);
  b.bytes[4] = 0x01;
  b.bytes[6] = 0x80;
  for (std::size_t i = 0; i < packed.size(); ++i) b.bytes[33 + i] = packed[i];
  b.bytes[100] = 0x5A;  // an unused byte, so the sum involves more than the fields
  const UINT8 rest = static_cast<UINT8>(std::accumulate(std::begin(b.bytes), std::end(b.bytes), 0u));
  b.bytes[5] = static_cast<UINT8>(sum - rest);
  return b;
}

NvsBlock Filled(const PlatformBlock& in) {
  NvsBlock out;
  std::fill(std::begin(out.bytes), std::end(out.bytes), 0xEE);  // every byte is written, whatever was there
  NvsBlockFill(in, out);
  return out;
}

TEST(NvsBlockFill, UnpacksTwoFieldsPerEntryAndTwoFlags) {
  // Entries 33-45, flags at 46, entries at 47 and 48. Bits 2-3 of the entries (and bits
  // 2-7 of the flags) are set in several bytes to show they are dropped.
  const PlatformBlock in =
      Block({0x31, 0x12, 0x2F, 0x00, 0x43, 0x5D, 0x11, 0xF2, 0x03, 0x7C, 0x21, 0x96, 0x0A, 0xFD, 0xA6, 0x5B});
  ASSERT_TRUE(PlatformBlockValid(in));
  const std::array<UINT8, 33> expected = {
      1,                                       // valid
      0x1, 0x3, 0x2, 0x1, 0x3, 0x2, 0x0, 0x0,  // 0x31 0x12 0x2F 0x00
      0x3, 0x4, 0x1, 0x5, 0x1, 0x1, 0x2, 0xF,  // 0x43 0x5D 0x11 0xF2
      0x3, 0x0, 0x0, 0x7, 0x1, 0x2, 0x2, 0x9,  // 0x03 0x7C 0x21 0x96
      0x2, 0x0,                                // 0x0A
      0x1, 0x0,                                // flags 0xFD: bit 0 set, bit 1 clear
      0x2, 0xA,                                // 0xA6
      0x3, 0x5,                                // 0x5B
  };
  const NvsBlock out = Filled(in);
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(expected[i], out.bytes[i]) << "byte " << i;
}

TEST(NvsBlockFill, FlagBitOneAlone) {
  const NvsBlock out = Filled(Block({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0, 0}));
  EXPECT_EQ(1, out.bytes[0]);
  EXPECT_EQ(0, out.bytes[27]);
  EXPECT_EQ(1, out.bytes[28]);
}

TEST(PlatformBlockValid, SignatureAndEightBitSum) {
  const std::array<UINT8, 16> fields = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  struct Case {
    const char* what;
    PlatformBlock block;
    bool valid;
  };
  PlatformBlock sumIs0x100 = Block(fields);
  const unsigned total = std::accumulate(std::begin(sumIs0x100.bytes), std::end(sumIs0x100.bytes), 0u);
  const Case cases[] = {
      {"sum 0 modulo 256", sumIs0x100, true},
      {"sum 1", Block(fields, 1), false},
      {"sum 0xFF", Block(fields, 0xFF), false},
      {"wrong signature, sum 0", Block(fields, 0, "$EmI"), false},
      {"lower-case signature, sum 0", Block(fields, 0, "$emH"), false},
  };
  EXPECT_NE(0u, total);  // the valid block's plain sum is a multiple of 256 above 0
  EXPECT_EQ(0u, total % 256);
  for (const Case& c : cases) {
    EXPECT_EQ(c.valid, PlatformBlockValid(c.block)) << c.what;
    const NvsBlock out = Filled(c.block);
    EXPECT_EQ(c.valid ? 1 : 0, out.bytes[0]) << c.what;
    if (!c.valid)
      for (std::size_t i = 0; i < NvsBlock::kSize; ++i) EXPECT_EQ(0, out.bytes[i]) << c.what << " byte " << i;
  }
}

}  // namespace
