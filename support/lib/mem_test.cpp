/*
 * Checks MemMove on overlapping ranges in both directions, MemCompare's signed result, and the
 * fill and zero routines at unaligned offsets with guard bytes left untouched.
 */
#include "support/lib/mem.h"

#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <vector>

namespace {

// Bytes 1, 2, 3, and so on; the largest buffer here is 104 bytes, so no value repeats and a
// misplaced byte changes the result.
std::vector<UINT8> Pattern(size_t n) {
  std::vector<UINT8> v(n);
  std::iota(v.begin(), v.end(), 1);
  return v;
}

}  // namespace

TEST(MemMove, OverlapInBothDirectionsAndEveryLength) {
  // Destination one byte above the source takes the backward path; one below, forward.
  for (size_t len : {0u, 1u, 7u, 8u, 9u, 17u, 64u}) {
    for (int shift : {-9, -8, -1, 1, 8, 9}) {
      std::vector<UINT8> buf = Pattern(len + 40);
      std::vector<UINT8> expected = buf;
      const size_t src = 20, dst = static_cast<size_t>(20 + shift);
      std::vector<UINT8> copy(buf.begin() + src, buf.begin() + src + len);
      // The expected bytes come from a separate copy of the source, so they do not depend on how
      // the overlap is handled.
      std::copy(copy.begin(), copy.end(), expected.begin() + dst);
      EXPECT_EQ(buf.data() + dst, MemMove(buf.data() + dst, buf.data() + src, len));
      EXPECT_EQ(expected, buf) << "len " << len << " shift " << shift;
    }
  }
}

TEST(MemCompare, SignedDifferenceOfFirstUnequalByte) {
  const UINT8 a[] = {1, 2, 0xFF, 4};
  const UINT8 b[] = {1, 2, 0x01, 9};
  EXPECT_EQ(0xFE, MemCompare(a, b, 4));
  EXPECT_EQ(-0xFE, MemCompare(b, a, 4));
  EXPECT_EQ(0, MemCompare(a, b, 2));
  EXPECT_EQ(0, MemCompare(a, b, 0));
}

TEST(MemFill, WidthsAndTails) {
  std::array<UINT8, 19> buf{};
  MemFill8(buf.data() + 1, 3, 0xAB);
  EXPECT_EQ((std::array<UINT8, 5>{0, 0xAB, 0xAB, 0xAB, 0}),
            (std::array<UINT8, 5>{buf[0], buf[1], buf[2], buf[3], buf[4]}));

  buf.fill(0xEE);
  MemFill32(buf.data() + 1, 2, 0x11223344);
  EXPECT_EQ(0x44, buf[1]);
  // The second 4-byte value spans bytes 5 to 8, so byte 8 holds its high byte in this
  // little-endian layout and byte 9 is untouched.
  EXPECT_EQ(0x11, buf[8]);
  EXPECT_EQ(0xEE, buf[9]);

  buf.fill(0xEE);
  MemFill64(buf.data() + 3, 2, 0x0102030405060708ULL);
  EXPECT_EQ(0x08, buf[3]);
  EXPECT_EQ(0x01, buf[18]);
  EXPECT_EQ(0xEE, buf[2]);

  buf.fill(0xEE);
  MemZero(buf.data() + 1, 17);  // two words and one byte, unaligned
  for (size_t i = 1; i < 18; ++i) EXPECT_EQ(0, buf[i]) << i;
  EXPECT_EQ(0xEE, buf[0]);
  EXPECT_EQ(0xEE, buf[18]);
}
