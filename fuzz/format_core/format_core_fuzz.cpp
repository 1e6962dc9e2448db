// Fuzzes FormatCore with fuzzed format strings and argument slots. Pointer conversions
// get pointers into a fuzzer-owned, terminated buffer, so every read the engine makes
// is one AddressSanitizer can judge.
//
// Input: mode byte, size byte, slot-count byte, then 8 bytes per slot, then the pool
// length byte, the pool bytes and the format bytes.
//   mode bit 0: output UTF-16; bit 1: format UTF-16; bit 2: generated format (below);
//   otherwise the format is the raw bytes and every slot is a pointer into the pool.
// A generated format is built from tokens so that each conversion receives the kind of
// argument it reads: numbers and '*' values take raw slots, s/a/g/t take pool pointers.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/print/format.h"

namespace {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint64_t U64() {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(Byte()) << (8 * i);
    return v;
  }
  bool Done() const { return pos_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Buffer the pointer arguments point into: fuzzed bytes, then 2 terminating zero bytes,
// then 16 more zero bytes so a GUID or EFI_TIME read from any offset stays inside.
struct Pool {
  std::vector<uint8_t> bytes;
  size_t content = 0;
  const void* At(uint64_t selector) const {
    const size_t offset = content == 0 ? 0 : (selector % content) & ~static_cast<size_t>(1);
    return bytes.data() + offset;
  }
};

constexpr char kTypes[] = "duxXpasScgtr%k\n\r";

void AppendChar(std::vector<uint16_t>* format, uint16_t c) { format->push_back(c); }

void AppendNumber(std::vector<uint16_t>* format, unsigned v) {
  char digits[16];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) format->push_back(static_cast<uint16_t>(digits[--n]));
}

void Generate(Input& in, const Pool& pool, const std::vector<uint64_t>& raw, std::vector<uint16_t>* format,
              std::vector<uint64_t>* slots) {
  size_t rawIndex = 0;
  auto nextRaw = [&] { return raw.empty() ? 0 : raw[rawIndex++ % raw.size()]; };
  while (!in.Done() && format->size() < 512) {
    const uint8_t token = in.Byte();
    if ((token & 0x80) == 0) {
      const uint16_t c = token & 0x7F;
      if (c != 0 && c != '%') AppendChar(format, c);
      continue;
    }
    const uint8_t shape = in.Byte();
    AppendChar(format, '%');
    if (token & 0x01) AppendChar(format, '-');
    if (token & 0x02) AppendChar(format, '+');
    if (token & 0x04) AppendChar(format, ' ');
    if (token & 0x08) AppendChar(format, ',');
    if (token & 0x10) AppendChar(format, '0');
    switch (shape & 0x3) {
      case 1:
        AppendNumber(format, in.Byte());
        break;
      case 2:
        AppendChar(format, '*');
        slots->push_back(nextRaw() % 2048);
        break;
      default:
        break;
    }
    switch ((shape >> 2) & 0x3) {
      case 1:
        AppendChar(format, '.');
        AppendNumber(format, in.Byte());
        break;
      case 2:
        AppendChar(format, '.');
        AppendChar(format, '*');
        slots->push_back(nextRaw() % 2048);
        break;
      default:
        break;
    }
    if (shape & 0x10) AppendChar(format, 'l');
    const char type = kTypes[((shape >> 5) | ((token & 0x60) >> 2)) % (sizeof(kTypes) - 1)];
    AppendChar(format, static_cast<uint16_t>(type));
    switch (type) {
      case 'a':
      case 's':
      case 'S':
      case 'g':
      case 't':
        slots->push_back((token & 0x40) ? 0 : reinterpret_cast<uint64_t>(pool.At(nextRaw())));
        break;
      case '%':
      case 'k':
      case '\n':
      case '\r':
        break;
      default:
        slots->push_back(nextRaw());
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const uint8_t mode = in.Byte();
  const size_t bufferSize = in.Byte();
  const size_t slotCount = in.Byte() % 16;
  std::vector<uint64_t> raw;
  for (size_t i = 0; i < slotCount; ++i) raw.push_back(in.U64());

  Pool pool;
  pool.content = in.Byte();
  for (size_t i = 0; i < pool.content; ++i) pool.bytes.push_back(in.Byte());
  pool.bytes.resize(pool.content + 18, 0);

  const bool wideOut = mode & 1;
  const bool wideFormat = mode & 2;
  std::vector<uint16_t> format;
  std::vector<uint64_t> slots;
  if (mode & 4) {
    Generate(in, pool, raw, &format, &slots);
  } else {
    while (!in.Done()) format.push_back(in.Byte());
    for (uint64_t r : raw) slots.push_back(reinterpret_cast<uint64_t>(pool.At(r)));
  }

  // The format in its own exactly-sized heap block, terminated.
  std::vector<uint8_t> ascii;
  std::vector<char16_t> wide;
  const void* formatPtr;
  if (wideFormat) {
    for (uint16_t c : format) wide.push_back(c == 0 ? u'.' : static_cast<char16_t>(c));
    wide.push_back(0);
    formatPtr = wide.data();
  } else {
    for (uint16_t c : format) ascii.push_back(c == 0 ? '.' : static_cast<uint8_t>(c));
    ascii.push_back(0);
    formatPtr = ascii.data();
  }

  const UINTN flags = (wideOut ? kFormatOutputWide : 0) | (wideFormat ? kFormatFormatWide : 0);
  const FormatArgs args{slots.data(), slots.size()};
  const UINTN counted = FormatCore(nullptr, 0, flags | kFormatCountOnly, formatPtr, args);

  const size_t charSize = wideOut ? 2 : 1;
  uint8_t* buffer = static_cast<uint8_t*>(std::malloc(bufferSize == 0 ? 1 : bufferSize * charSize));
  const UINTN written = FormatCore(buffer, bufferSize, flags, formatPtr, args);
  if (bufferSize == 0) {
    if (written != 0) __builtin_trap();
  } else {
    // Written never exceeds the room, always terminates, and matches the count when
    // everything fits.
    if (written >= bufferSize || written > counted) __builtin_trap();
    if (counted < bufferSize && written != counted) __builtin_trap();
    if (counted >= bufferSize && written != bufferSize - 1) __builtin_trap();
    uint16_t terminator = 0;
    std::memcpy(&terminator, buffer + written * charSize, charSize);
    if ((charSize == 1 ? (terminator & 0xFF) : terminator) != 0) __builtin_trap();
  }
  std::free(buffer);
  return 0;
}
