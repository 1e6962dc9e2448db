// Version numbers read from the texts other drivers report: dot-separated fields of
// digits, other characters skipped.
#pragma once

#include "support/uefi/uefi.h"

// Up to `fieldCount` fields (at most 4) from a UTF-16 text, up to its NUL or `maxLength`
// characters: a digit d makes field = field x base + d, '.' moves to the next field and
// the '.' after the last field ends the parse. Fields not reached stay 0.
void VersionTextParse(const CHAR16* text, UINTN maxLength, UINT32 base, UINTN fieldCount, UINT32 (&fields)[4]);
