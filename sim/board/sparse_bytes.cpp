/*
 * Writes a board's byte runs into a fixed-size object and builds runs from integers; ApplySparse
 * applies runs in list order, so a later run overwrites an earlier one where they overlap.
 */
#include "sim/board/sparse_bytes.h"

namespace sim {

void ApplySparse(const SparseBytes& runs, std::span<std::uint8_t> object) {
  for (const ByteRun& run : runs) {
    for (std::size_t i = 0; i < run.bytes.size(); ++i) {
      const std::uint64_t at = run.offset + i;
      // The first test catches offset plus i wrapping past 2^64. Either case ends only this run,
      // and the next run is still applied.
      if (at < run.offset || at >= object.size()) break;
      object[at] = run.bytes[i];
    }
  }
}

ByteRun MakeRun(std::uint64_t offset, std::uint64_t value, unsigned width) {
  ByteRun run{offset, {}};
  // The low byte goes first: value 0x1234 with width 3 gives bytes 34 12 00. A width of 0 gives an
  // empty run.
  for (unsigned i = 0; i < width; ++i) run.bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  return run;
}

}  // namespace sim
