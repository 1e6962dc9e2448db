/*
 * Builds device-path text in a pool-allocated UTF-16 buffer. TextReserve grows Str geometrically,
 * and both append routines reserve room first, then write past Length and keep the terminator in
 * place. A refused or failed reservation sets Failed, and every later append then returns without
 * writing.
 */
#include "support/devpath/text_buffer.h"

#include "support/lib/pool.h"

bool TextReserve(TextBuffer* text, UINTN count) {
  if (text->Failed) return false;
  // Counts come from FormatCore or from node lengths; anything near the format limit
  // is refused before the size arithmetic below could overflow.
  if (count > kFormatLimit || text->Length > kFormatLimit * 64) {
    text->Failed = true;
    return false;
  }
  // Capacity is counted in bytes, so the characters plus one terminator are converted to bytes.
  // For example, Length 10 and count 5 need 32 bytes.
  const UINTN needed = (text->Length + count + 1) * sizeof(CHAR16);
  if (needed <= text->Capacity) return true;
  // Growth takes the larger of double the old capacity and twice the need, with a 64-byte floor.
  // From an empty buffer, a 5-character request needs 12 bytes but gets 64.
  UINTN capacity = text->Capacity * 2;
  if (capacity < needed * 2) capacity = needed * 2;
  if (capacity < 64) capacity = 64;
  auto* grown = static_cast<CHAR16*>(PoolResize(text->Length * sizeof(CHAR16), capacity, text->Str));
  if (grown == nullptr) {
    text->Failed = true;
    return false;
  }
  text->Str = grown;
  text->Capacity = capacity;
  return true;
}

CHAR16* TextAppendArgs(TextBuffer* text, const CHAR16* format, FormatArgs args) {
  if (text->Failed || format == nullptr) return text->Str;
  // This first pass only counts characters so the buffer can be sized. The second FormatCore call
  // then writes into count plus one slots, the extra one for the terminator.
  const UINTN count = FormatCore(nullptr, 0, kFormatCountOnly | kFormatFormatWide | kFormatOutputWide, format, args);
  // Empty output leaves the buffer untouched, so Str may still be null.
  if (count == 0) return text->Str;
  if (count >= kFormatLimit || !TextReserve(text, count)) {
    text->Failed = true;
    return text->Str;
  }
  FormatCore(text->Str + text->Length, count + 1, kFormatFormatWide | kFormatOutputWide, format, args);
  text->Length += count;
  return text->Str;
}

void TextAppendHexBytes(TextBuffer* text, const UINT8* bytes, UINTN count) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  // Two digits per byte. Nothing is reserved or written for an empty or null input.
  if (count == 0 || bytes == nullptr || !TextReserve(text, count * 2)) return;
  CHAR16* out = text->Str + text->Length;
  for (UINTN i = 0; i < count; ++i) {
    out[2 * i] = static_cast<CHAR16>(kDigits[bytes[i] >> 4]);
    out[2 * i + 1] = static_cast<CHAR16>(kDigits[bytes[i] & 0xF]);
  }
  text->Length += count * 2;
  text->Str[text->Length] = 0;
}
