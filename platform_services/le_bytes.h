// Little-endian loads and stores at byte offsets, for the packed records this driver
// builds and reads (no reliance on struct padding or alignment).
#pragma once

#include "support/uefi/guid.h"

// Byte 0 is the low byte, so bytes 0x34, 0x12 load as 0x1234.
inline UINT16 LeLoad16(const UINT8* p) { return static_cast<UINT16>(p[0] | (p[1] << 8)); }
inline UINT32 LeLoad32(const UINT8* p) {
  return static_cast<UINT32>(p[0]) | (static_cast<UINT32>(p[1]) << 8) | (static_cast<UINT32>(p[2]) << 16) |
         (static_cast<UINT32>(p[3]) << 24);
}
// Built from two 32-bit loads; the word at p + 4 gives the high half.
inline UINT64 LeLoad64(const UINT8* p) {
  return static_cast<UINT64>(LeLoad32(p)) | (static_cast<UINT64>(LeLoad32(p + 4)) << 32);
}
inline void LeStore16(UINT8* p, UINT16 v) {
  p[0] = static_cast<UINT8>(v);
  p[1] = static_cast<UINT8>(v >> 8);
}
inline void LeStore32(UINT8* p, UINT32 v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<UINT8>(v >> (8 * i));
}
inline void LeStore64(UINT8* p, UINT64 v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<UINT8>(v >> (8 * i));
}
// Lays the 16 GUID bytes out in mixed form. The three leading fields go little-endian at offsets
// 0, 4 and 6, and the eight Data4 bytes are copied in order from offset 8. GuidLoad reads the same
// layout back.
inline void GuidStore(UINT8* p, const EFI_GUID& g) {
  LeStore32(p, g.Data1);
  LeStore16(p + 4, g.Data2);
  LeStore16(p + 6, g.Data3);
  for (int i = 0; i < 8; ++i) p[8 + i] = g.Data4[i];
}
inline EFI_GUID GuidLoad(const UINT8* p) {
  EFI_GUID g{};
  g.Data1 = LeLoad32(p);
  g.Data2 = LeLoad16(p + 4);
  g.Data3 = LeLoad16(p + 6);
  for (int i = 0; i < 8; ++i) g.Data4[i] = p[8 + i];
  return g;
}
