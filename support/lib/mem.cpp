/*
 * Byte-level memory routines built from plain loops and fixed-size builtin copies, plus thin
 * forwards to the hw processor primitives. MemZero and MemMove handle length/8 eight-byte words
 * first, then the length%8 tail bytes one at a time. The fill routines take an element count, not
 * a byte count.
 */
#include "support/lib/mem.h"

#include "support/hw/hw.h"

namespace {

// Unaligned word stores and loads without relying on the C library; each compiles to
// a single move.
inline void Store64(UINT8* p, UINT64 v) { __builtin_memcpy(p, &v, 8); }
inline UINT64 Load64(const UINT8* p) {
  UINT64 v;
  __builtin_memcpy(&v, p, 8);
  return v;
}

}  // namespace

void* MemFill8(void* buffer, UINTN length, UINT8 value) {
  auto* p = static_cast<UINT8*>(buffer);
  for (UINTN i = 0; i < length; ++i) p[i] = value;
  return buffer;
}

void* MemFill32(void* buffer, UINTN count, UINT32 value) {
  auto* p = static_cast<UINT8*>(buffer);
  // Writes 4 * count bytes; the 4-byte copy allows any alignment.
  for (UINTN i = 0; i < count; ++i) __builtin_memcpy(p + 4 * i, &value, 4);
  return buffer;
}

void* MemFill64(void* buffer, UINTN count, UINT64 value) {
  auto* p = static_cast<UINT8*>(buffer);
  for (UINTN i = 0; i < count; ++i) Store64(p + 8 * i, value);
  return buffer;
}

void* MemZero(void* buffer, UINTN length) {
  auto* p = static_cast<UINT8*>(buffer);
  const UINTN words = length / 8;
  for (UINTN i = 0; i < words; ++i) Store64(p + 8 * i, 0);
  UINT8* tail = p + 8 * words;
  for (UINTN i = 0; i < length % 8; ++i) tail[i] = 0;
  return buffer;
}

void* MemMove(void* destination, const void* source, UINTN length) {
  auto* d = static_cast<UINT8*>(destination);
  const auto* s = static_cast<const UINT8*>(source);
  // Returning here keeps sa + length - 1 below from wrapping for a zero length.
  if (length == 0) return destination;
  const auto da = reinterpret_cast<UINTN>(d);
  const auto sa = reinterpret_cast<UINTN>(s);
  // The forward path is used when the source starts at or above the destination, or ends before
  // it. Example: source 20, destination 21, length 8 gives 20 < 21 and 27 >= 21, so the backward
  // byte loop runs.
  if (sa >= da || sa + length - 1 < da) {
    const UINTN words = length / 8;
    for (UINTN i = 0; i < words; ++i) Store64(d + 8 * i, Load64(s + 8 * i));
    UINT8* dt = d + 8 * words;
    for (UINTN i = 0; i < length % 8; ++i) dt[i] = s[8 * words + i];
  } else {
    for (UINTN i = length; i-- > 0;) d[i] = s[i];
  }
  return destination;
}

INT64 MemCompare(const void* first, const void* second, UINTN length) {
  const auto* a = static_cast<const UINT8*>(first);
  const auto* b = static_cast<const UINT8*>(second);
  for (UINTN i = 0; i < length; ++i)
    if (a[i] != b[i]) return static_cast<INT64>(a[i]) - static_cast<INT64>(b[i]);
  return 0;
}

void SpinPause() { hw::Pause(); }
void InterruptsOn() { hw::InterruptsOn(); }
void InterruptsOff() { hw::InterruptsOff(); }
UINT64 CpuFlagsRead() { return hw::FlagsRead(); }
