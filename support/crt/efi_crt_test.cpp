// The images' memcpy, memmove, memset and memcmp, checked against the C library's over
// every alignment, a range of lengths around the word size, and overlaps both ways.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <numeric>
#include <vector>

extern "C" {
void* CrtMemcpy(void* dst, const void* src, size_t n);
void* CrtMemmove(void* dst, const void* src, size_t n);
void* CrtMemset(void* dst, int c, size_t n);
int CrtMemcmp(const void* a, const void* b, size_t n);
}

namespace {

constexpr size_t kLengths[] = {0, 1, 7, 8, 9, 15, 16, 17, 31, 64, 100};

std::vector<unsigned char> Pattern(size_t n) {
  std::vector<unsigned char> v(n);
  std::iota(v.begin(), v.end(), static_cast<unsigned char>(1));
  return v;
}

TEST(FirmwareCrt, CopyAndFillEveryAlignmentAndLength) {
  for (size_t len : kLengths) {
    for (size_t dstOff = 0; dstOff < 8; ++dstOff) {
      for (size_t srcOff = 0; srcOff < 8; ++srcOff) {
        const std::vector<unsigned char> src = Pattern(len + 16);
        std::vector<unsigned char> got(len + 16, 0xEE), want(len + 16, 0xEE);
        EXPECT_EQ(got.data() + dstOff, CrtMemcpy(got.data() + dstOff, src.data() + srcOff, len));
        std::memcpy(want.data() + dstOff, src.data() + srcOff, len);
        EXPECT_EQ(want, got) << "memcpy len " << len << " dst+" << dstOff << " src+" << srcOff;
      }
      std::vector<unsigned char> got(len + 16, 0xEE), want(len + 16, 0xEE);
      EXPECT_EQ(got.data() + dstOff, CrtMemset(got.data() + dstOff, 0x1A5, len));
      std::memset(want.data() + dstOff, 0x1A5, len);
      EXPECT_EQ(want, got) << "memset len " << len << " dst+" << dstOff;
    }
  }
}

TEST(FirmwareCrt, MoveOverlappingBothWays) {
  // A shift below the word size is where a word-wise copy in the wrong direction would
  // read bytes it has already written.
  for (size_t len : kLengths) {
    for (int shift : {-17, -9, -8, -7, -1, 1, 7, 8, 9, 17}) {
      std::vector<unsigned char> got = Pattern(len + 48);
      std::vector<unsigned char> want = got;
      const size_t src = 24, dst = static_cast<size_t>(24 + shift);
      EXPECT_EQ(got.data() + dst, CrtMemmove(got.data() + dst, got.data() + src, len));
      std::memmove(want.data() + dst, want.data() + src, len);
      EXPECT_EQ(want, got) << "len " << len << " shift " << shift;
    }
  }
}

TEST(FirmwareCrt, CompareSignsByFirstUnequalByte) {
  const unsigned char a[] = {1, 2, 0xFF, 4};
  const unsigned char b[] = {1, 2, 0x01, 9};
  EXPECT_GT(CrtMemcmp(a, b, 4), 0);
  EXPECT_LT(CrtMemcmp(b, a, 4), 0);
  EXPECT_EQ(0, CrtMemcmp(a, b, 2));
  EXPECT_EQ(0, CrtMemcmp(a, b, 0));
}

}  // namespace
