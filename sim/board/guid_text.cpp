/*
 * Converts GUIDs between registry text and EFI_GUID. Parsing checks the length and the four dash
 * positions, then reads each hex field in place with Field. Printing is handed to GuidText.
 */
#include "sim/board/guid_text.h"

#include "sim/trace/text.h"

#include <cstdio>

namespace sim {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads `digits` hex characters at `pos`; false when one is not a hex digit.
bool Field(std::string_view s, std::size_t pos, int digits, std::uint64_t* out) {
  std::uint64_t v = 0;
  for (int i = 0; i < digits; ++i) {
    // Indexes without a bounds check, so pos plus digits must fit in s; ParseGuidText's
    // 36-character check covers every field it reads.
    const int d = HexDigit(s[pos + static_cast<std::size_t>(i)]);
    if (d < 0) return false;
    v = (v << 4) | static_cast<std::uint64_t>(d);
  }
  *out = v;
  return true;
}

}  // namespace

std::optional<EFI_GUID> ParseGuidText(std::string_view s) {
  if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return std::nullopt;
  EFI_GUID g{};
  std::uint64_t v = 0;
  if (!Field(s, 0, 8, &v)) return std::nullopt;
  g.Data1 = static_cast<UINT32>(v);
  if (!Field(s, 9, 4, &v)) return std::nullopt;
  g.Data2 = static_cast<UINT16>(v);
  if (!Field(s, 14, 4, &v)) return std::nullopt;
  g.Data3 = static_cast<UINT16>(v);
  // Data4's first two bytes come from the group at 19 and 21, and its last six from 24 through 34,
  // two hex digits each, in text order.
  for (int i = 0; i < 2; ++i) {
    if (!Field(s, 19 + 2 * static_cast<std::size_t>(i), 2, &v)) return std::nullopt;
    g.Data4[i] = static_cast<UINT8>(v);
  }
  for (int i = 0; i < 6; ++i) {
    if (!Field(s, 24 + 2 * static_cast<std::size_t>(i), 2, &v)) return std::nullopt;
    g.Data4[2 + i] = static_cast<UINT8>(v);
  }
  return g;
}

std::string GuidToText(const EFI_GUID& g) { return GuidText(g); }

}  // namespace sim
