// The simulated physical memory: one fixed range of the host address space, reserved
// without access and committed in chunks as allocations reach it. Because the range
// is mapped at its own address, a pointer into it is also its physical address, and
// it lies below 4 GiB so that 32-bit address fields can hold it.
#pragma once

#include <cstdint>
#include <vector>

namespace sim {

class Arena {
 public:
  // Reserves [base, base + size). Both must be multiples of the commit chunk. A range
  // that cannot be reserved at exactly that address is a fatal error.
  Arena(std::uint64_t base, std::uint64_t size);
  ~Arena();
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  std::uint64_t Base() const { return base_; }
  std::uint64_t Size() const { return size_; }
  std::uint64_t End() const { return base_ + size_; }
  // True when [address, address + length) lies inside the arena (length may be 0).
  bool Contains(std::uint64_t address, std::uint64_t length) const;

  // Makes the range readable and writable. Chunks committed for the first time are
  // poisoned as a whole: they hold no allocation yet.
  void Commit(std::uint64_t address, std::uint64_t length);
  // True when the chunk holding `address` is committed.
  bool Committed(std::uint64_t address) const { return Contains(address, 1) && committed_[(address - base_) / kChunk]; }

  static constexpr std::uint64_t kChunk = 1ull << 20;

 private:
  std::uint64_t base_;
  std::uint64_t size_;
  std::vector<bool> committed_;
};

}  // namespace sim
