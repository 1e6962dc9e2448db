// Bounded string routines. Strings and buffers longer than kStringLimit characters are
// refused, the same limit as formatted printing.
#pragma once

#include "support/uefi/status.h"

inline constexpr UINTN kStringLimit = 1000000;

// 0-15 for '0'-'9', 'A'-'F', 'a'-'f'; callers test the character first.
UINT8 HexDigitValue(CHAR16 c);
// Index of the highest set bit, or -1 for 0.
INT32 HighestSetBit64(UINT64 value);
// Characters before the terminator; kStringLimit + 1 when none occurs within that many.
UINTN WideLengthBounded(const CHAR16* s);
// Parses hexadecimal text with optional leading blanks, zeros and "0x".
EFI_STATUS WideHexToU64(const CHAR16* s, UINT64* value);
// Characters before the terminator within the first maxSize, else maxSize.
UINTN AsciiLengthBounded(const CHAR8* s, UINTN maxSize);
// Copies `source` with its terminator into a buffer of destinationSize characters.
EFI_STATUS AsciiCopyBounded(CHAR8* destination, UINTN destinationSize, const CHAR8* source);
