// EFI_GUID with a compile-time parser for the registry form
// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX". The first three fields are stored
// little-endian, the last eight bytes in the order written.
#pragma once

#include "support/uefi/base.h"

struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16);

constexpr bool operator==(const EFI_GUID& a, const EFI_GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}

namespace guid_detail {

// Deliberately not constexpr: reaching it during constant evaluation makes the GUID
// literal ill-formed, so a typo is a compile error.
void MalformedGuidLiteral();

constexpr int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads `digits` hexadecimal characters at `pos`.
constexpr UINT64 Field(const char* s, int pos, int digits) {
  UINT64 v = 0;
  for (int i = 0; i < digits; ++i) {
    int d = HexValue(s[pos + i]);
    if (d < 0) MalformedGuidLiteral();
    v = (v << 4) | static_cast<UINT64>(d);
  }
  return v;
}

}  // namespace guid_detail

// Parses "7739F24C-93D7-11D4-9A3A-0090273FC14D" (exactly 36 characters).
consteval EFI_GUID GuidFromString(const char* s, std::size_t len) {
  if (len != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') guid_detail::MalformedGuidLiteral();
  EFI_GUID g{};
  g.Data1 = static_cast<UINT32>(guid_detail::Field(s, 0, 8));
  g.Data2 = static_cast<UINT16>(guid_detail::Field(s, 9, 4));
  g.Data3 = static_cast<UINT16>(guid_detail::Field(s, 14, 4));
  g.Data4[0] = static_cast<UINT8>(guid_detail::Field(s, 19, 2));
  g.Data4[1] = static_cast<UINT8>(guid_detail::Field(s, 21, 2));
  for (int i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<UINT8>(guid_detail::Field(s, 24 + 2 * i, 2));
  return g;
}

consteval EFI_GUID operator""_guid(const char* s, std::size_t len) { return GuidFromString(s, len); }
