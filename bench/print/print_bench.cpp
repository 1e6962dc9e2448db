// FormatCore against the C library's snprintf on the same common formats, both writing
// ASCII into a 256-character buffer.
#include <benchmark/benchmark.h>
#include <cstdio>
#include "support/print/format.h"
namespace {
// Both engines get the same 256-byte capacity, and the longest output here, the mixed line, is far
// shorter than that, so neither call truncates.
constexpr size_t kBufferSize = 256;
const char kName[] = "PciRoot(0x0)/Pci(0x1C,0x0)";
// The format and string reach both engines as run-time values, so the compiler cannot
// fold or rewrite either call (it turns a constant snprintf "%s" into a copy).
template <typename T>
T Opaque(T value) {
  // DoNotOptimize makes the compiler treat the value as read and possibly changed, so the returned
  // copy is no longer a known constant.
  benchmark::DoNotOptimize(value);
  return value;
}
void BM_Decimal_FormatCore(benchmark::State& state) {
  char buffer[kBufferSize];
  // v++ & 7 cycles the argument through 1234567 to 1234574, so the value changes on every pass
  // while the output stays seven digits long.
  const char* fmt = Opaque("%d");
  int v = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FormatWithFlags(buffer, kBufferSize, 0, fmt, 1234567 + (v++ & 7)));
    // ClobberMemory makes the writes into buffer count as observed, so they cannot be dropped as
    // dead stores.
    benchmark::ClobberMemory();
  }
}
void BM_Decimal_snprintf(benchmark::State& state) {
  char buffer[kBufferSize];
  const char* fmt = Opaque("%d");
  int v = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::snprintf(buffer, kBufferSize, fmt, 1234567 + (v++ & 7)));
    benchmark::ClobberMemory();
  }
}
void BM_HexWidth_FormatCore(benchmark::State& state) {
  char buffer[kBufferSize];
  // 0xBEEF00 to 0xBEEF07 have six hex digits, so width 8 with the 0 flag pads each one with two
  // leading zeros; the snprintf twin uses the capital conversion letter.
  const char* fmt = Opaque("%08x");
  unsigned v = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FormatWithFlags(buffer, kBufferSize, 0, fmt, 0xBEEF00u + (v++ & 7)));
    benchmark::ClobberMemory();
  }
}
void BM_HexWidth_snprintf(benchmark::State& state) {
  char buffer[kBufferSize];
  const char* fmt = Opaque("%08X");
  unsigned v = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::snprintf(buffer, kBufferSize, fmt, 0xBEEF00u + (v++ & 7)));
    benchmark::ClobberMemory();
  }
}
void BM_String_FormatCore(benchmark::State& state) {
  char buffer[kBufferSize];
  // FormatCore's %a is paired with snprintf's %s below, for the same string.
  const char* fmt = Opaque("%a");
  const char* name = Opaque(kName);
  for (auto _ : state) {
    benchmark::DoNotOptimize(FormatWithFlags(buffer, kBufferSize, 0, fmt, name));
    benchmark::ClobberMemory();
  }
}
void BM_String_snprintf(benchmark::State& state) {
  char buffer[kBufferSize];
  const char* fmt = Opaque("%s");
  const char* name = Opaque(kName);
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::snprintf(buffer, kBufferSize, fmt, name));
    benchmark::ClobberMemory();
  }
}
// A 60-character line mixing text, a string, decimals and hexadecimal numbers.
void BM_MixedLine_FormatCore(benchmark::State& state) {
  char buffer[kBufferSize];
  // Only the format is hidden; the arguments are constants: %5d pads 4096 with one space, and %08x
  // pads 0xA5A5 with four zeros.
  const char* fmt = Opaque("Port %d: %a bus 0x%02x dev 0x%02x len %5d flags %08x");
  for (auto _ : state) {
    benchmark::DoNotOptimize(FormatWithFlags(buffer, kBufferSize, 0, fmt, 3, "RootPort", 0x1C, 0x2, 4096, 0xA5A5u));
    benchmark::ClobberMemory();
  }
}
void BM_MixedLine_snprintf(benchmark::State& state) {
  char buffer[kBufferSize];
  const char* fmt = Opaque("Port %d: %s bus 0x%02X dev 0x%02X len %5d flags %08X");
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::snprintf(buffer, kBufferSize, fmt, 3, "RootPort", 0x1C, 0x2, 4096, 0xA5A5u));
    benchmark::ClobberMemory();
  }
}
// Registered in pairs, so each FormatCore result is reported next to its snprintf twin.
BENCHMARK(BM_Decimal_FormatCore);
BENCHMARK(BM_Decimal_snprintf);
BENCHMARK(BM_HexWidth_FormatCore);
BENCHMARK(BM_HexWidth_snprintf);
BENCHMARK(BM_String_FormatCore);
BENCHMARK(BM_String_snprintf);
BENCHMARK(BM_MixedLine_FormatCore);
BENCHMARK(BM_MixedLine_snprintf);
}  // namespace
