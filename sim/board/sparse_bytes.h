// The one form in which a board file gives byte contents: runs of bytes at offsets
// within an object (a configuration space, a register block, a variable). Bytes no run
// names keep the object's default.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace sim {

struct ByteRun {
  std::uint64_t offset = 0;
  std::vector<std::uint8_t> bytes;
};

using SparseBytes = std::vector<ByteRun>;

// Copies every run into `object`. Runs that do not fit are clipped; the parser has
// already rejected them, so this only guards against hand-built boards.
void ApplySparse(const SparseBytes& runs, std::span<std::uint8_t> object);

// Builds a run holding `value` little-endian in `width` bytes.
ByteRun MakeRun(std::uint64_t offset, std::uint64_t value, unsigned width);

}  // namespace sim
