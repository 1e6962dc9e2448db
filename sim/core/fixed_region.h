// Memory an earlier boot phase left in use outside the arena, at a fixed physical
// address (for example above 4 GiB): mapped at its own address so that a pointer to it
// is its physical address, described in the memory map with its type and listed among
// the outstanding allocations. Nothing allocates from it or frees it.
#pragma once

#include <cstdint>

namespace sim {

class FixedRegion {
 public:
  // Maps [base, base + pages * 4096) zero-filled; a range that cannot be mapped at exactly
  // that address is a fatal error.
  FixedRegion(std::uint64_t base, std::uint64_t pages, std::uint32_t type);
  ~FixedRegion();
  FixedRegion(const FixedRegion&) = delete;
  FixedRegion& operator=(const FixedRegion&) = delete;

  std::uint64_t base() const { return base_; }
  std::uint64_t pages() const { return pages_; }
  std::uint32_t type() const { return type_; }

 private:
  std::uint64_t base_;
  std::uint64_t pages_;
  std::uint32_t type_;
};

}  // namespace sim
