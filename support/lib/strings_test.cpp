/*
 * Table and edge-case tests for the string helpers: hex parsing with prefixes, overflow and the
 * length limit, bounded lengths, bounded copy with overlap refusal, and the bit and digit helpers.
 */
#include "support/lib/strings.h"

#include <gtest/gtest.h>

#include <string>

TEST(WideHexToU64, Cases) {
  struct Case {
    std::u16string text;
    EFI_STATUS status;
    UINT64 value;
  };
  // Parsing stops at the first non-hex character without error, so "12G3" gives 0x12 and an empty
  // string gives 0; an 'x' with no leading '0' gives 0.
  const Case cases[] = {
      {u"  0x1F", EFI_SUCCESS, 31},
      {u"\t 1f", EFI_SUCCESS, 31},
      {u"x12", EFI_SUCCESS, 0},
      {u"0X12", EFI_SUCCESS, 0x12},
      {u"000abc", EFI_SUCCESS, 0xABC},
      {u"12G3", EFI_SUCCESS, 0x12},
      {u"", EFI_SUCCESS, 0},
      {u"FFFFFFFFFFFFFFFF", EFI_SUCCESS, 0xFFFFFFFFFFFFFFFFULL},
      {u"FFFFFFFFFFFFFFFFF", EFI_UNSUPPORTED, 0xFFFFFFFFFFFFFFFFULL},
      {u"10000000000000000", EFI_UNSUPPORTED, 0xFFFFFFFFFFFFFFFFULL},
      {u"00000000000000000000001", EFI_SUCCESS, 1},
  };
  for (const Case& c : cases) {
    // The 0x5A5A sentinel is overwritten in every case, including the overflow cases, which store
    // all ones.
    UINT64 v = 0x5A5A;
    EXPECT_EQ(c.status, WideHexToU64(c.text.c_str(), &v)) << std::string(c.text.begin(), c.text.end());
    EXPECT_EQ(c.value, v) << std::string(c.text.begin(), c.text.end());
  }
}

TEST(WideHexToU64, RejectsNullAndOverlongStrings) {
  UINT64 v = 0;
  EXPECT_EQ(EFI_INVALID_PARAMETER, WideHexToU64(nullptr, &v));
  EXPECT_EQ(EFI_INVALID_PARAMETER, WideHexToU64(u"1", nullptr));
  std::u16string longText(kStringLimit + 1, u'1');
  EXPECT_EQ(EFI_INVALID_PARAMETER, WideHexToU64(longText.c_str(), &v));
  // kStringLimit characters are accepted; the leading zeros are skipped, leaving the value 7.
  longText.assign(kStringLimit, u'0');
  longText.back() = u'7';
  EXPECT_EQ(EFI_SUCCESS, WideHexToU64(longText.c_str(), &v)) << "exactly the limit is accepted";
  EXPECT_EQ(7u, v);
}

TEST(WideLengthBounded, StopsOnePastTheLimit) {
  EXPECT_EQ(0u, WideLengthBounded(nullptr));
  EXPECT_EQ(0u, WideLengthBounded(u""));
  EXPECT_EQ(3u, WideLengthBounded(u"abc"));
  std::u16string unterminated(kStringLimit + 5, u'a');  // terminator lies beyond the limit
  // Stopping one past the limit lets callers tell an over-long string from one exactly at the
  // limit.
  EXPECT_EQ(kStringLimit + 1, WideLengthBounded(unterminated.c_str()));
}

TEST(AsciiLengthBounded, Cases) {
  EXPECT_EQ(0u, AsciiLengthBounded(nullptr, 10));
  EXPECT_EQ(0u, AsciiLengthBounded("abc", 0));
  EXPECT_EQ(3u, AsciiLengthBounded("abc", 10));
  // With maxSize 2 no terminator is found, so maxSize is returned.
  EXPECT_EQ(2u, AsciiLengthBounded("abc", 2));
  EXPECT_EQ(3u, AsciiLengthBounded("abc", 3));
}

TEST(AsciiCopyBounded, Cases) {
  char buf[8];
  EXPECT_EQ(EFI_SUCCESS, AsciiCopyBounded(buf, 8, "hello"));
  EXPECT_STREQ("hello", buf);
  EXPECT_EQ(EFI_BUFFER_TOO_SMALL, AsciiCopyBounded(buf, 5, "hello")) << "room for the terminator is required";
  // Five characters plus the terminator fill a six-character buffer exactly.
  EXPECT_EQ(EFI_SUCCESS, AsciiCopyBounded(buf, 6, "hello"));
  EXPECT_EQ(EFI_INVALID_PARAMETER, AsciiCopyBounded(nullptr, 8, "x"));
  EXPECT_EQ(EFI_INVALID_PARAMETER, AsciiCopyBounded(buf, 8, nullptr));
  EXPECT_EQ(EFI_INVALID_PARAMETER, AsciiCopyBounded(buf, 0, "x"));
  // A size above kStringLimit is refused before the source is read.
  EXPECT_EQ(EFI_INVALID_PARAMETER, AsciiCopyBounded(buf, kStringLimit + 1, "x"));

  char overlap[16] = "abcdef";
  // The destination at offset 2 lies inside the source "abcdef" and its terminator.
  EXPECT_EQ(EFI_ACCESS_DENIED, AsciiCopyBounded(overlap + 2, 10, overlap));
  EXPECT_EQ(EFI_ACCESS_DENIED, AsciiCopyBounded(overlap, 4, overlap + 3)) << "destination range reaches the source";
  EXPECT_EQ(EFI_SUCCESS, AsciiCopyBounded(overlap + 8, 8, overlap + 4)) << "source [4,7) ends before destination";
  EXPECT_STREQ("ef", overlap + 8);
}

TEST(HighestSetBit64, Cases) {
  EXPECT_EQ(0, HighestSetBit64(1));
  EXPECT_EQ(63, HighestSetBit64(0x8000000000000000ULL));
  EXPECT_EQ(-1, HighestSetBit64(0));
  // 0x1FFF sets bits 0 through 12.
  EXPECT_EQ(12, HighestSetBit64(0x1FFF));
}

TEST(HexDigitValue, AllDigits) {
  const std::u16string digits = u"0123456789ABCDEFabcdef";
  const int values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
  for (size_t i = 0; i < digits.size(); ++i) EXPECT_EQ(values[i], HexDigitValue(digits[i]));
}
