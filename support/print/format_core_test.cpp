/*
 * Tests the firmware formatter through FormatWithFlags, FormatWide, FormatWideArgs and FormatCore,
 * with argument slots built by MakeFormatArgs. Integer and string conversions are compared with
 * the C library's snprintf across generated combinations of flags, widths and precisions. Tables
 * of expected strings fix the behaviour snprintf lacks: grouping, upper-case hexadecimal, GUID,
 * time and status text, and CR LF line ends. Later tests cover truncation in byte-sized buffers,
 * rejected inputs, a counting mode that writes nothing, width clamping, narrowing and widening of
 * characters, and how each argument is widened into its 64-bit slot.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/print/format.h"
#include "support/uefi/guids.h"
#include "support/uefi/status.h"

namespace {

// Formats an ASCII format into an ASCII buffer of `size` characters (flags 0).
template <typename... T>
std::string Ascii(const char* format, T... values) {
  // 512 characters is far more than any format here produces, so truncation cannot hide a
  // mismatch.
  char buffer[512];
  const UINTN n = FormatWithFlags(buffer, sizeof(buffer), 0, format, values...);
  // The returned count excludes the terminator, so it must equal the length up to the first NUL; a
  // count that included the NUL or stopped early fails here, with the format named.
  EXPECT_EQ(n, std::char_traits<char>::length(buffer)) << format;
  return std::string(buffer, n);
}

std::string Narrow(const std::u16string& s) {
  std::string out;
  // Used only to show a UTF-16 format in failure messages; any character at or above 0x80 becomes
  // '?'.
  for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

std::string Upper(std::string s) {
  // snprintf prints 'x' digits in lower case while the formatter prints them in upper case, so the
  // expected text is upper-cased first; the unsigned char cast keeps toupper defined for bytes
  // above 0x7F.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// ---------------------------------------------------------------------------------
// Differential check against the C library where the two languages agree.

TEST(FormatCoreDifferential, IntegersAgreeWithSnprintf) {
  // Every combination of these lists becomes one format; sign flags are tried only with 'd'.
  const std::vector<std::string> flagSets = {"", "-", "0", "-0"};
  const std::vector<std::string> signFlags = {"", "+", " ", "+ "};  // signed conversion only
  const std::vector<std::string> widths = {"", "1", "6", "14"};
  const std::vector<std::string> precisions = {"", ".0", ".1", ".4", ".12"};
  // INT32_MIN and INT32_MAX cover both 32-bit extremes; through 'u' or 'x', -1 becomes 0xFFFFFFFF.
  const std::vector<INT64> values = {0, 1, -1, 7, -42, 255, 65535, 1234567, INT32_MIN, INT32_MAX, -999999};
  // 64-bit values for the 'l' forms, including all ones and the top bit alone, which print through
  // 'd' as -1 and as the most negative number.
  const std::vector<UINT64> values64 = {
      0, 1, 0xFFFFFFFFFFFFFFFFULL, 0x8000000000000000ULL, 0x123456789ABCDEFULL, 10000000000ULL};
  int compared = 0;
  for (const char type : {'d', 'u', 'x'}) {
    for (const std::string& sign : signFlags) {
      // The language prints '+' and ' ' prefixes for hexadecimal too, and a ' ' for
      // 'u'; the C library does not. Those cases are in the deliberate-difference table.
      if (type != 'd' && !sign.empty()) continue;
      for (const std::string& f : flagSets) {
        for (const std::string& w : widths) {
          for (const std::string& p : precisions) {
            for (const bool wide : {false, true}) {
              // Same flags, width and precision on both sides, but this language's 64-bit modifier
              // is 'l' while the C library needs 'll'; without it both sides take 32-bit
              // arguments.
              const std::string ours = "%" + sign + f + w + p + (wide ? "l" : "") + type;
              const std::string theirs = "%" + sign + f + w + p + (wide ? "ll" : "") + type;
              if (!wide) {
                for (INT64 v : values) {
                  char expected[128];
                  if (type == 'd') {
                    // The casts hand snprintf exactly the int or unsigned its format expects; for
                    // example, -42 through 'x' arrives as 0xFFFFFFD6.
                    std::snprintf(expected, sizeof(expected), theirs.c_str(), static_cast<int>(v));
                  } else {
                    std::snprintf(expected, sizeof(expected), theirs.c_str(), static_cast<unsigned>(v));
                  }
                  // Both branches pass 32-bit values, so the formatter's 32-bit conversions see
                  // the same bits snprintf received.
                  const std::string got = type == 'd' ? Ascii(ours.c_str(), static_cast<INT32>(v))
                                                      : Ascii(ours.c_str(), static_cast<UINT32>(v));
                  ASSERT_EQ(Upper(expected), got) << ours << " of " << v;
                  ++compared;
                }
              } else {
                for (UINT64 v : values64) {
                  char expected[128];
                  if (type == 'd') {
                    std::snprintf(expected, sizeof(expected), theirs.c_str(), static_cast<long long>(v));
                  } else {
                    std::snprintf(expected, sizeof(expected), theirs.c_str(), static_cast<unsigned long long>(v));
                  }
                  ASSERT_EQ(Upper(expected), Ascii(ours.c_str(), v)) << ours << " of " << v;
                  ++compared;
                }
              }
            }
          }
        }
      }
    }
  }
  // 'd' yields 4 signs × 4 flag sets × 4 widths × 5 precisions = 320 formats, each run on 11
  // narrow and 6 wide values (5440 checks). 'u' and 'x' yield 80 formats each (1360 checks each),
  // 8160 in all, so this bound catches loops that were skipped.
  EXPECT_GT(compared, 3000);
}

TEST(FormatCoreDifferential, StringsWithPrecisionAgreeWithSnprintf) {
  const std::vector<std::string> texts = {"", "a", "abcd", "hello world", std::string(40, 'x')};
  const std::vector<std::string> flagSets = {"", "-"};
  const std::vector<std::string> widths = {"", "1", "5", "20", "50"};
  for (const std::string& text : texts) {
    for (const std::string& f : flagSets) {
      for (const std::string& w : widths) {
        // Precisions up to the text length: beyond it this language pads, see below.
        std::vector<std::string> precisions = {""};
        // For "hello world" (11 characters) this adds .0, .3, .6 and .9; for the empty text it
        // adds only .0.
        for (size_t p = 0; p <= text.size(); p += 3) precisions.push_back("." + std::to_string(p));
        for (const std::string& p : precisions) {
          const std::string fmt = "%" + f + w + p;
          char expected[128];
          // One C library result for the narrow text is the expectation for both the ASCII 'a'
          // conversion and the UTF-16 's' conversion.
          std::snprintf(expected, sizeof(expected), (fmt + "s").c_str(), text.c_str());
          EXPECT_EQ(expected, Ascii((fmt + "a").c_str(), text.c_str())) << fmt << " of " << text;
          // Widening each char is exact because every text is ASCII.
          const std::u16string wide(text.begin(), text.end());
          EXPECT_EQ(expected, Ascii((fmt + "s").c_str(), wide.c_str())) << fmt << " of " << text;
        }
      }
    }
  }
}

// Where this language deliberately differs from the C library.
TEST(FormatCoreDifferential, DeliberateDifferences) {
  struct Case {
    std::string got;
    std::string expected;
  };
  // Passed through an EFI_STATUS variable so the argument has the status type.
  const EFI_STATUS notFound = EFI_NOT_FOUND;
  // Each Ascii call runs while the array is built, so its own count check fires before any
  // comparison below.
  const Case cases[] = {
      {Ascii("%x", 0xabcdefu), "ABCDEF"},  // upper-case digits for 'x'
      {Ascii("%lx", 0xdeadbeefcafeULL), "DEADBEEFCAFE"},
      {Ascii("%4X", 255u), "00FF"},          // 'X' pads with zeros
      {Ascii("%-4X|", 255u), "FF  |"},       // but not when left-justified
      {Ascii("%8.2X", 255u), "      FF"},    // nor with a precision
      {Ascii("%,d", 1234567), "1,234,567"},  // grouping
      {Ascii("%,d", -1234567), "-1,234,567"},
      {Ascii("%,ld", 18446744073709551615ULL), "-1"},
      {Ascii("%,lu", 18446744073709551615ULL), "18,446,744,073,709,551,615"},
      {Ascii("%,x", 0x12345u), "12345"},  // grouping is decimal only
      {Ascii("%p", 0x1234ULL), "1234"},   // 'p': 64-bit hexadecimal
      {Ascii("%016p", 0xABCULL), "0000000000000ABC"},
      {Ascii("%8p", 0x80000000FULL), "80000000F"},
      {Ascii("%+ 6p", 0x1FULL), "00001F"},  // '+' and ' ' ignored, zero padded to the width
      {Ascii("%+x", 255u), "+FF"},          // prefixes apply to hexadecimal
      {Ascii("% x", 255u), " FF"},
      {Ascii("% u", 5u), " 5"},
      {Ascii("%+u", 5u), "5"},    // '+' dropped for 'u'
      {Ascii("a\nb"), "a\r\nb"},  // line feed becomes CR LF
      {Ascii("%k"), "k"},         // unknown conversions print themselves
      {Ascii("%5k"), "    k"},
      {Ascii("%f", 1), "f"},             // no floating point
      {Ascii("%.6a", "abc"), "   abc"},  // precision beyond the text pads
      {Ascii("%r", notFound), "Not Found"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, c.got);
}

// ---------------------------------------------------------------------------------
// The language's own edge cases.

TEST(FormatCore, NumberEdgeCases) {
  struct Case {
    std::string got;
    std::string expected;
  };
  // Among other things, these show that 32-bit conversions read only the low half of a 64-bit
  // argument. Grouping turns off both zero padding ('%,06d' pads with spaces) and the precision.
  // '%.0d' of 0 prints no digits but keeps a '+'. '*' takes width and then precision from the
  // arguments, in order, before the value.
  const Case cases[] = {
      {Ascii("%d", 0x80000000u), "-2147483648"},
      {Ascii("%u", 0x80000000u), "2147483648"},
      {Ascii("%ld", 0xFFFFFFFFFFFFFFFFULL), "-1"},
      {Ascii("%d", 0xFFFFFFFF00000005ULL), "5"},  // 32-bit conversions take the low half
      {Ascii("%x", 0x1234567800000010ULL), "10"},
      {Ascii("%x", 255), "FF"},
      {Ascii("%04x", 255), "00FF"},
      {Ascii("%4X", 255), "00FF"},
      {Ascii("%-4x|", 255), "FF  |"},
      {Ascii("%,d", 1234567), "1,234,567"},
      {Ascii("%,6d", 1234), " 1,234"},
      {Ascii("%,06d", 1234), " 1,234"},
      {Ascii("%,.8d", 12), "12"},  // grouping resets the precision
      {Ascii("%,d", 123), "123"},
      {Ascii("%,d", 1000), "1,000"},
      {Ascii("%.0d", 0), ""},
      {Ascii("%+.0d", 0), "+"},
      {Ascii("%5.3d", 7), "  007"},
      {Ascii("%05d", -42), "-0042"},
      {Ascii("%+05d", 42), "+0042"},
      {Ascii("%ld", 0x8000000000000000ULL), "-9223372036854775808"},
      {Ascii("%lu", 0xFFFFFFFFFFFFFFFFULL), "18446744073709551615"},
      {Ascii("%Lx", 0xFFFFFFFFFFFFFFFFULL), "FFFFFFFFFFFFFFFF"},
      {Ascii("%*d|", 6, 42), "    42|"},
      {Ascii("%-*d|", 6, 42), "42    |"},
      {Ascii("%.*d", 4, 42), "0042"},
      {Ascii("%*.*d", 6, 4, 42), "  0042"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, c.got);
}

TEST(FormatCore, StringAndCharacterEdgeCases) {
  const char16_t wide[] = u"wide";
  // Typed nulls, so each string conversion gets a null of the kind it reads; each prints a
  // placeholder.
  const char* nullAscii = nullptr;
  const char16_t* nullWide = nullptr;
  struct Case {
    std::string got;
    std::string expected;
  };
  // A precision beyond the text pads on the left inside any wider width ('%-8.6a' gives three
  // spaces, abc, then two more). The null placeholder is itself cut by the precision. A '%' at the
  // end of the format ends the output. A conversion past the last argument reads 0, which a string
  // conversion prints as the null placeholder.
  const Case cases[] = {
      {Ascii("%.2a", "abcd"), "ab"},
      {Ascii("%.6a", "abc"), "   abc"},
      {Ascii("%8.6a|", "abc"), "     abc|"},
      {Ascii("%-8.6a|", "abc"), "   abc  |"},
      {Ascii("%s", wide), "wide"},
      {Ascii("%S", wide), "wide"},
      {Ascii("%a", nullAscii), "<null string>"},
      {Ascii("%s", nullWide), "<null string>"},
      {Ascii("%.4s", nullWide), "<nul"},
      {Ascii("%c%c", u'o', u'k'), "ok"},
      {Ascii("%3c|", u'z'), "  z|"},
      {Ascii("%-3c|", u'z'), "z  |"},
      {Ascii("%%"), "%"},
      {Ascii("%5%"), "    %"},
      {Ascii("100%"), "100"},  // a format ending after '%' ends the output there
      {Ascii("ab%-08"), "ab"},
      {Ascii("%a and %a", "one"), "one and <null string>"},  // an exhausted list reads 0
      {Ascii("%d %x", 5), "5 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, c.got);
}

TEST(FormatCore, GuidTimeAndStatusConversions) {
  const EFI_GUID hobList = "7739F24C-93D7-11D4-9A3A-0090273FC14D"_guid;
  // %g must print hexadecimal in upper case even when the literal is lower case.
  const EFI_GUID lower = "0000abcd-00ef-0001-0203-040506a7b8c9"_guid;
  // Zero-initialised, so fields not set below are 0; %t prints month/day/year, two spaces, then
  // hour:minute.
  EFI_TIME time{};
  time.Year = 2024;
  time.Month = 3;
  time.Day = 9;
  time.Hour = 7;
  time.Minute = 5;
  const EFI_GUID* nullGuid = nullptr;
  const EFI_TIME* nullTime = nullptr;
  // A GUID at an odd address: the conversion must not assume alignment.
  alignas(8) UINT8 unaligned[17];
  std::memcpy(unaligned + 1, &hobList, sizeof(hobList));
  struct Case {
    std::string got;
    std::string expected;
  };
  // Status values with no name print as their low 32 bits in eight hexadecimal digits. Warning 6
  // gives 00000006 and error 34 gives 00000022. The bare error bit gives 00000000 because error
  // index 0 has no name. The error bit with 0x100000002 gives 00000002 because the index keeps the
  // upper bits and falls outside the table.
  const Case cases[] = {
      {Ascii("%g", &hobList), "7739F24C-93D7-11D4-9A3A-0090273FC14D"},
      {Ascii("%g", &lower), "0000ABCD-00EF-0001-0203-040506A7B8C9"},
      {Ascii("%g", unaligned + 1), "7739F24C-93D7-11D4-9A3A-0090273FC14D"},
      {Ascii("%.8g", &hobList), "7739F24C"},
      {Ascii("%40g|", &hobList), "    7739F24C-93D7-11D4-9A3A-0090273FC14D|"},
      {Ascii("%g", nullGuid), "<null guid>"},
      {Ascii("%t", &time), "03/09/2024  07:05"},
      {Ascii("%t", nullTime), "<null time>"},
      {Ascii("%-20t|", &time), "03/09/2024  07:05   |"},
      {Ascii("%r", EFI_SUCCESS), "Success"},
      {Ascii("%r", EFI_WARN_BUFFER_TOO_SMALL), "Warning Buffer Too Small"},
      {Ascii("%r", static_cast<EFI_STATUS>(5)), "Warning Stale Data"},
      {Ascii("%r", static_cast<EFI_STATUS>(6)), "00000006"},
      {Ascii("%r", EFI_LOAD_ERROR), "Load Error"},
      {Ascii("%r", EFI_INVALID_PARAMETER), "Invalid Parameter"},
      {Ascii("%r", EFI_NOT_FOUND), "Not Found"},
      {Ascii("%r", kEfiErrorBit | 29), "Reserved (29)"},
      {Ascii("%r", EFI_COMPROMISED_DATA), "Compromised Data"},
      {Ascii("%r", kEfiErrorBit | 34), "00000022"},
      {Ascii("%r", kEfiErrorBit | 35), "00000023"},
      {Ascii("%r", kEfiErrorBit), "00000000"},
      {Ascii("%r", kEfiErrorBit | 0x100000002ULL), "00000002"},
      {Ascii("%12r|", EFI_ABORTED), "     Aborted|"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, c.got);
}

// A lone LF becomes CR LF, LF CR collapses to one CR LF, CR LF is kept, and a lone CR passes
// through; a '%' directly before a line end is consumed and the same rules apply.
TEST(FormatCore, LineEndRules) {
  struct Case {
    const char* format;
    std::string expected;
  };
  const Case cases[] = {
      {"a\nb", "a\r\nb"},   {"a\n\rb", "a\r\nb"}, {"a\r\nb", "a\r\nb"}, {"a\rb", "a\rb"},
      {"\n\n", "\r\n\r\n"}, {"\r\n\r", "\r\n\r"}, {"%\nx", "\r\nx"},    {"%\n\rx", "\r\nx"},
      {"%\r\nx", "\r\nx"},  {"%\rx", "\rx"},      {"\r", "\r"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, Ascii(c.format)) << c.format;
}

// ---------------------------------------------------------------------------------
// Buffers, limits and counting.

TEST(FormatCore, FormatWideTruncatesAndTerminates) {
  char16_t buffer[16];
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  // Sizes are in bytes: 20 bytes hold 10 UTF-16 units, so 9 characters and the terminator are
  // written and buffer[10] keeps its fill.
  const UINTN n = FormatWide(buffer, 20, u"0123456789ABCDEF");
  EXPECT_EQ(9u, n);
  EXPECT_EQ(u"012345678", std::u16string(buffer));
  EXPECT_EQ(u'#', buffer[10]);  // nothing past the terminator

  // Truncation inside padding, digits and sub-formats: always terminated at size - 1.
  struct Case {
    const char16_t* format;
    UINT64 arg;
    std::u16string expected;
  };
  // Each case writes into 10 bytes, that is 5 UTF-16 units, so 4 characters fit. Truncation may
  // cut padding, a number, a digit group ('1,23'), a status name, or a CR LF pair right after its
  // CR ('abc\r').
  const Case cases[] = {
      {u"%20d", 5, u"    "},      {u"%-20d|", 5, u"5   "},         {u"%d", 123456789, u"1234"},
      {u"%,d", 1234567, u"1,23"}, {u"%r", EFI_NOT_FOUND, u"Not "}, {u"ab\ncd", 0, u"ab\r\n"},
      {u"abc\nd", 0, u"abc\r"},
  };
  for (const Case& c : cases) {
    char16_t small[8];
    std::fill(std::begin(small), std::end(small), u'#');
    EXPECT_EQ(4u, FormatWide(small, 10, c.format, c.arg));
    EXPECT_EQ(c.expected, std::u16string(small)) << Narrow(c.format);
    // small[5] is the first unit past the 10-byte size and must keep its fill.
    EXPECT_EQ(u'#', small[5]);
  }
}

TEST(FormatCore, InputChecks) {
  // Filled and terminated, so the check after each case shows that a rejected call wrote nothing.
  char buffer[8] = "xxxxxxx";
  const std::string longAscii(kFormatLimit + 1, 'a');
  const std::u16string longWide(kFormatLimit + 1, u'a');
  const std::string maxAscii(kFormatLimit, 'a');
  // An empty argument list; any conversion reads 0.
  const FormatArgs none{nullptr, 0};
  struct Case {
    void* buffer;
    UINTN size;
    UINTN flags;
    const void* format;
    UINTN expected;
  };
  // Every rejected call returns 0. In counting mode, 'abc%d' counts 4 because the missing argument
  // reads 0. The size limit is checked there even though nothing is written.
  const Case cases[] = {
      {nullptr, 8, 0, "abc", 0},                              // null buffer with a size
      {buffer, 8, 0, nullptr, 0},                             // null format
      {nullptr, 0, kFormatCountOnly, nullptr, 0},             // null format in counting mode
      {buffer, kFormatLimit + 1, 0, "abc", 0},                // size above the limit
      {buffer, 8, 0, longAscii.c_str(), 0},                   // format above the limit
      {buffer, 8, kFormatFormatWide, longWide.c_str(), 0},    // the same for UTF-16
      {buffer, 0, 0, "abc", 0},                               // size 0 outside counting mode
      {nullptr, 0, kFormatCountOnly, "abc%d", 4},             // counting mode needs no buffer
      {nullptr, kFormatLimit + 1, kFormatCountOnly, "a", 0},  // the size limit holds there too
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, FormatCore(c.buffer, c.size, c.flags, c.format, none));
    EXPECT_STREQ("xxxxxxx", buffer);
  }
  // A format of exactly the limit is accepted.
  EXPECT_EQ(7u, FormatCore(buffer, 8, 0, maxAscii.c_str(), none));
  EXPECT_STREQ("aaaaaaa", buffer);
}

TEST(FormatCore, CountingModeCountsEverything) {
  char16_t guidText[] = u"x";
  const EFI_GUID guid = "7739F24C-93D7-11D4-9A3A-0090273FC14D"_guid;
  // Four slots for five fields: %*d takes 3 as its width, so its value reads 0.
  const auto slots = MakeFormatArgs(12345, &guid, guidText, 3);
  const char16_t* format = u"n=%d\ng=%g s=%-5s %*d";
  // Counting with the same wide flags must give the length FormatWideArgs writes, CR LF and
  // padding included.
  const UINTN counted =
      FormatCore(nullptr, 0, kFormatCountOnly | kFormatFormatWide | kFormatOutputWide, format, slots.List());
  char16_t buffer[128];
  const UINTN written = FormatWideArgs(buffer, sizeof(buffer), format, slots.List());
  EXPECT_EQ(written, counted);
  // The first 56 units end at the space before the %*d output.
  EXPECT_EQ(u"n=12345\r\ng=7739F24C-93D7-11D4-9A3A-0090273FC14D s=x     ", std::u16string(buffer).substr(0, 56));
  // Counting ignores the buffer size and does not write.
  char16_t untouched[4] = {u'#', u'#', u'#', 0};
  // A 2-byte size does not limit the count, and counting leaves the buffer's contents alone.
  EXPECT_EQ(counted,
            FormatCore(untouched, 2, kFormatCountOnly | kFormatFormatWide | kFormatOutputWide, format, slots.List()));
  EXPECT_EQ(u"###", std::u16string(untouched));
}

TEST(FormatCore, HugeWidthsAreClampedToTheLimit) {
  // The all-ones slot becomes a '*' width far beyond the limit.
  const auto slots = MakeFormatArgs(0xFFFFFFFFFFFFFFFFULL, 1);
  // Both an oversized argument width and a decimal width too large for 64 bits are clamped, so the
  // count is exactly kFormatLimit.
  EXPECT_EQ(kFormatLimit, FormatCore(nullptr, 0, kFormatCountOnly, "%*d", slots.List()));
  EXPECT_EQ(kFormatLimit, FormatCore(nullptr, 0, kFormatCountOnly, "%99999999999999999999d", slots.List()));
  char small[6];
  // Writing still truncates at the 6-byte buffer: 5 padding spaces, then the terminator.
  EXPECT_EQ(5u, FormatCore(small, sizeof(small), 0, "%*d", slots.List()));
  EXPECT_STREQ("     ", small);
}

TEST(FormatCore, CharacterWidths) {
  // UTF-16 arguments and format characters into ASCII output keep the low byte; ASCII
  // text into UTF-16 output is widened.
  const char16_t wideArg[] = {0x0141, u'b', 0};
  char ascii[16];
  // 0x0141 narrows to 0x41 and the format's U+0163 to 0x63, giving A, b, c.
  EXPECT_EQ(3u, FormatWithFlags(ascii, sizeof(ascii), kFormatFormatWide, u"%s\u0163", wideArg));
  EXPECT_EQ(std::string("\x41"
                        "b\x63"),
            std::string(ascii));

  char16_t wide[16];
  // With an ASCII format and UTF-16 output, 'a' widens its argument, the format byte 0xE9 becomes
  // U+00E9, and %c keeps the full 16-bit character.
  EXPECT_EQ(3u, FormatWithFlags(wide, 16, kFormatOutputWide, "%a\xE9%c", "A", static_cast<char16_t>(0x263A)));
  EXPECT_EQ(std::u16string(u"A\u00E9\u263A"), std::u16string(wide).substr(0, 3));

  // A UTF-16 format character that only shares its low byte with 'd' is not a conversion.
  EXPECT_EQ(1u, FormatWithFlags(wide, 16, kFormatFormatWide | kFormatOutputWide, u"%\u0164", 5));
  EXPECT_EQ(std::u16string(u"\u0164"), std::u16string(wide).substr(0, 1));
}

TEST(FormatSlots, WidenEachArgumentToItsSlot) {
  enum class Small : UINT8 { kValue = 0xF0 };
  const char text[] = "t";
  // Signed arguments are sign-extended to 64 bits (-1 and INT8 -2). Unsigned values, char16_t and
  // the enum's UINT8 value are zero-extended. Pointers keep their address, nullptr becomes 0 and
  // true becomes 1.
  const auto slots = MakeFormatArgs(-1, 0xFFFFFFFFu, static_cast<INT8>(-2), static_cast<char16_t>(0xFFFF),
                                    Small::kValue, text, nullptr, true);
  const FormatArgs list = slots.List();
  ASSERT_EQ(8u, list.Count);
  EXPECT_EQ(0xFFFFFFFFFFFFFFFFULL, list.Slots[0]);
  EXPECT_EQ(0xFFFFFFFFULL, list.Slots[1]);
  EXPECT_EQ(0xFFFFFFFFFFFFFFFEULL, list.Slots[2]);
  EXPECT_EQ(0xFFFFULL, list.Slots[3]);
  EXPECT_EQ(0xF0ULL, list.Slots[4]);
  EXPECT_EQ(reinterpret_cast<UINT64>(text), list.Slots[5]);
  EXPECT_EQ(0ULL, list.Slots[6]);
  EXPECT_EQ(1ULL, list.Slots[7]);
  // A negative 32-bit argument prints the same through %d and %ld.
  EXPECT_EQ("-1 -1", Ascii("%d %ld", -1, -1));
}

}  // namespace
