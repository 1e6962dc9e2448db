/*
 * Character and number helpers for bounded parsing and copying. WideHexToU64 measures its input
 * with WideLengthBounded and reads digits with HexDigitValue after IsHexDigit accepts them.
 * AsciiCopyBounded measures with AsciiLengthBounded before it copies.
 */
#include "support/lib/strings.h"

namespace {

bool IsHexDigit(CHAR16 c) { return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f'); }

}  // namespace

UINT8 HexDigitValue(CHAR16 c) {
  if (c >= u'0' && c <= u'9') return static_cast<UINT8>(c - u'0');
  if (c >= u'A' && c <= u'F') return static_cast<UINT8>(c - u'A' + 10);
  return static_cast<UINT8>((c - u'a' + 10) & 0xF);
}

INT32 HighestSetBit64(UINT64 value) {
  if (value == 0) return -1;
  // The zero case is handled first because clzll of 0 is undefined; 0x1FFF has 51 leading zeros,
  // giving 12.
  return 63 - __builtin_clzll(value);
}

UINTN WideLengthBounded(const CHAR16* s) {
  if (s == nullptr) return 0;
  UINTN n = 0;
  while (n <= kStringLimit && s[n] != 0) ++n;
  return n;
}

EFI_STATUS WideHexToU64(const CHAR16* s, UINT64* value) {
  if (s == nullptr || value == nullptr || WideLengthBounded(s) > kStringLimit) return EFI_INVALID_PARAMETER;
  while (*s == u' ' || *s == u'\t') ++s;
  bool skippedZero = false;
  while (*s == u'0') {
    ++s;
    skippedZero = true;
  }
  if (*s == u'x' || *s == u'X') {
    if (!skippedZero) {  // an 'x' with no '0' before it ends the number at 0
      *value = 0;
      return EFI_SUCCESS;
    }
    ++s;
  }
  UINT64 v = 0;
  for (; IsHexDigit(*s); ++s) {
    const UINT64 digit = HexDigitValue(*s);
    // Refuses any digit for which v * 16 + digit would exceed 64 bits; sixteen F digits fit, and a
    // seventeenth stops with the all-ones value. Skipped leading zeros never count toward this.
    if (v > ((0xFFFFFFFFFFFFFFFFULL - digit) >> 4)) {
      *value = 0xFFFFFFFFFFFFFFFFULL;
      return EFI_UNSUPPORTED;
    }
    v = v * 16 + digit;
  }
  *value = v;
  return EFI_SUCCESS;
}

UINTN AsciiLengthBounded(const CHAR8* s, UINTN maxSize) {
  if (s == nullptr || maxSize == 0) return 0;
  UINTN n = 0;
  while (n < maxSize && s[n] != 0) ++n;
  return n;
}

EFI_STATUS AsciiCopyBounded(CHAR8* destination, UINTN destinationSize, const CHAR8* source) {
  if (destination == nullptr || source == nullptr || destinationSize == 0 || destinationSize > kStringLimit)
    return EFI_INVALID_PARAMETER;
  const UINTN n = AsciiLengthBounded(source, destinationSize);
  if (n >= destinationSize) return EFI_BUFFER_TOO_SMALL;
  const auto d = reinterpret_cast<UINTN>(destination);
  const auto s = reinterpret_cast<UINTN>(source);
  // The source range includes its terminator. Example: destination at 0 with size 4 and source at
  // 3 with n 3 give 0 < 7 and 3 < 4, so the ranges meet.
  if (d < s + n + 1 && s < d + destinationSize) return EFI_ACCESS_DENIED;
  for (UINTN i = 0; i < n; ++i) destination[i] = source[i];
  destination[n] = 0;
  return EFI_SUCCESS;
}
