// PaddingCache: first-match lookups over all rows and the 8-bit next-row counter.
#include "hot_plug_padding/padding_cache.h"

#include <gtest/gtest.h>

namespace {

PortPaddingValues ValuesFor(UINT64 n) {
  return {
      static_cast<UINT8>(n), static_cast<UINT8>(n + 1), static_cast<UINT16>(n * 3), 7, static_cast<UINT16>(n * 5), 9};
}

void ExpectSame(const PortPaddingValues& a, const PortPaddingValues& b) {
  EXPECT_EQ(a.busCount, b.busCount);
  EXPECT_EQ(a.ioSizeKiB, b.ioSizeKiB);
  EXPECT_EQ(a.memorySizeMiB, b.memorySizeMiB);
  EXPECT_EQ(a.memoryAlignmentBits, b.memoryAlignmentBits);
  EXPECT_EQ(a.prefetchableSizeMiB, b.prefetchableSizeMiB);
  EXPECT_EQ(a.prefetchableAlignmentBits, b.prefetchableAlignmentBits);
}

}  // namespace

TEST(PaddingCache, StoresAndFindsEveryField) {
  PaddingCacheClear();
  PortPaddingValues v{};
  EXPECT_FALSE(PaddingCacheLookup(PortKey(0, 0, 28, 0), &v));
  PaddingCacheStore(PortKey(0, 0, 28, 0), ValuesFor(10));
  PaddingCacheStore(PortKey(1, 0, 28, 0), ValuesFor(20));
  ASSERT_TRUE(PaddingCacheLookup(PortKey(0, 0, 28, 0), &v));
  ExpectSame(ValuesFor(10), v);
  ASSERT_TRUE(PaddingCacheLookup(PortKey(1, 0, 28, 0), &v));
  ExpectSame(ValuesFor(20), v);
  // Key 0 marks a free row and is never found, even after being stored.
  PaddingCacheStore(0, ValuesFor(30));
  EXPECT_FALSE(PaddingCacheLookup(0, &v));
}

// The 257th port written takes row 0: the port that owned it is gone, rows 256-383 stay
// unused, and the first matching row wins when a key appears twice.
TEST(PaddingCache, CounterWrapsAfterRow255) {
  PaddingCacheClear();
  auto key = [](UINT64 n) { return PortKey(0, 1 + n / 32, n % 32, 0); };
  for (UINT64 n = 0; n < 257; ++n) PaddingCacheStore(key(n), ValuesFor(n));
  PortPaddingValues v{};
  EXPECT_FALSE(PaddingCacheLookup(key(0), &v));
  ASSERT_TRUE(PaddingCacheLookup(key(256), &v));
  ExpectSame(ValuesFor(256), v);
  EXPECT_EQ(key(256), PaddingCacheRowAt(0).key);
  for (UINTN row = 256; row < kPaddingCacheRows; ++row) EXPECT_EQ(0u, PaddingCacheRowAt(row).key) << row;
  ASSERT_TRUE(PaddingCacheLookup(key(1), &v));
  ExpectSame(ValuesFor(1), v);

  // key(255) sits in row 255; writing it again into row 1 leaves row 255 the first match.
  PaddingCacheStore(key(255), ValuesFor(99));
  ASSERT_TRUE(PaddingCacheLookup(key(255), &v));
  ExpectSame(ValuesFor(99), v);  // row 1 comes before row 255
  PaddingCacheClear();
  EXPECT_FALSE(PaddingCacheLookup(key(255), &v));
}
