// The few runtime symbols the compiler may call in a freestanding firmware image:
// block memory operations (emitted for struct copies and large initialisers) and the
// floating-point marker that the COFF linker expects when floating point is used.
// Only linked into the firmware images; the host build uses the C library's.
#include <cstddef>

namespace {

// Unaligned word moves, each a single instruction: the bulk of a block goes a word at a
// time, an eighth of the stores of a byte loop.
inline unsigned long long LoadWord(const unsigned char* p) {
  unsigned long long w;
  __builtin_memcpy(&w, p, 8);
  return w;
}
inline void StoreWord(unsigned char* p, unsigned long long w) { __builtin_memcpy(p, &w, 8); }

}  // namespace

extern "C" {

int _fltused = 0;

void* memcpy(void* dst, const void* src, size_t n) {
  auto* d = static_cast<unsigned char*>(dst);
  const auto* s = static_cast<const unsigned char*>(src);
  for (; n >= 8; n -= 8, d += 8, s += 8) StoreWord(d, LoadWord(s));
  while (n--) *d++ = *s++;
  return dst;
}

void* memmove(void* dst, const void* src, size_t n) {
  auto* d = static_cast<unsigned char*>(dst);
  const auto* s = static_cast<const unsigned char*>(src);
  if (d <= s || d >= s + n) {
    for (; n >= 8; n -= 8, d += 8, s += 8) StoreWord(d, LoadWord(s));
    while (n--) *d++ = *s++;
  } else {
    d += n;
    s += n;
    for (; n >= 8; n -= 8) {
      d -= 8;
      s -= 8;
      StoreWord(d, LoadWord(s));
    }
    while (n--) *--d = *--s;
  }
  return dst;
}

void* memset(void* dst, int c, size_t n) {
  auto* d = static_cast<unsigned char*>(dst);
  const unsigned long long word = 0x0101010101010101ull * static_cast<unsigned char>(c);
  for (; n >= 8; n -= 8, d += 8) StoreWord(d, word);
  while (n--) *d++ = static_cast<unsigned char>(c);
  return dst;
}

int memcmp(const void* a, const void* b, size_t n) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  for (; n; --n, ++x, ++y)
    if (*x != *y) return *x - *y;
  return 0;
}

}  // extern "C"
