// The growing UTF-16 string that device-path text is built in.
#pragma once

#include "support/print/format.h"

// Owned by the conversion until it hands Str to its caller. Str is pool memory,
// 0-terminated whenever it is not null; Capacity is in bytes. Once an allocation fails
// Failed is set and every further append is ignored, so a text with a hole in it is
// never produced.
struct TextBuffer {
  CHAR16* Str;
  UINTN Length;
  UINTN Capacity;
  bool Failed;
};

// Makes room for `count` more characters and the terminator. The capacity at least
// doubles on every growth, so building a text costs time linear in its length.
bool TextReserve(TextBuffer* text, UINTN count);

// Appends the formatted text (FormatWide rules) and returns the string, which may have
// moved.
CHAR16* TextAppendArgs(TextBuffer* text, const CHAR16* format, FormatArgs args);

template <typename... T>
CHAR16* TextAppend(TextBuffer* text, const CHAR16* format, T... values) {
  const auto slots = MakeFormatArgs(values...);
  return TextAppendArgs(text, format, slots.List());
}

// Appends each byte as two upper-case hexadecimal digits.
void TextAppendHexBytes(TextBuffer* text, const UINT8* bytes, UINTN count);
