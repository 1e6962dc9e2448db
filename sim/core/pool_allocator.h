// Pool allocation: blocks carved from page segments of the requested memory type.
// Every block is surrounded by poisoned redzones, so an overrun of the caller's bytes
// faults under the sanitizer, and a freed block stays poisoned in a quarantine for a
// while before its space is reused, so a use after free faults as well. The
// bookkeeping lives in host memory, out of reach of a driver that scribbles.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>

#include "sim/core/page_allocator.h"

namespace sim {

struct PoolBlock {
  std::uint64_t size = 0;  // bytes the caller asked for
  UINT32 type = 0;
  std::string owner;
  std::uint64_t sequence = 0;
  std::uint64_t segment = 0;  // start of the page segment holding the block
};

class PoolAllocator {
 public:
  // `sequence` numbers allocations; it may be shared with other allocators.
  PoolAllocator(PageAllocator& pages, std::uint64_t& sequence);

  // 8-byte aligned; the caller's bytes are addressable and filled with kFillByte.
  EFI_STATUS Allocate(UINT32 type, std::uint64_t size, std::string owner, void** buffer);
  // False (and nothing changes) unless `buffer` is an outstanding block.
  bool Free(void* buffer);

  const std::map<std::uint64_t, PoolBlock>& Blocks() const { return blocks_; }

  static constexpr std::uint64_t kRedzone = 16;
  static constexpr std::uint64_t kSegmentPages = 16;
  static constexpr std::uint64_t kPageBytes = 4096;
  static constexpr std::uint64_t kQuarantineBytes = 1ull << 20;
  static constexpr unsigned char kFillByte = 0xAF;

 private:
  struct Segment {
    std::uint64_t pages = 0;
    UINT32 type = 0;
    std::string window;                           // the owner whose window holds it, or empty
    std::uint64_t live = 0;                       // bytes of blocks not yet returned
    std::map<std::uint64_t, std::uint64_t> free;  // start -> bytes, coalesced
  };
  struct Parked {
    std::uint64_t start;
    std::uint64_t bytes;
    std::uint64_t segment;
  };

  // A block's footprint is rounded up to its size class (a power of two up to a page,
  // whole pages above), as pool allocators with per-size free lists do. Requests that
  // differ a little, such as a buffer for a memory map one descriptor longer, then take
  // the same room, and the blocks carved after them land at the same addresses. The
  // slack stays poisoned like the redzones.
  static std::uint64_t BlockBytes(std::uint64_t size) {
    const std::uint64_t exact = 2 * kRedzone + ((size + 7) & ~std::uint64_t{7});
    if (exact > kPageBytes) return (exact + kPageBytes - 1) & ~(kPageBytes - 1);
    std::uint64_t size_class = 4 * kRedzone;
    while (size_class < exact) size_class *= 2;
    return size_class;
  }
  bool Carve(Segment& segment, std::uint64_t bytes, std::uint64_t* start);
  void Return(const Parked& parked);

  PageAllocator& pages_;
  std::map<std::uint64_t, Segment> segments_;
  std::map<std::uint64_t, PoolBlock> blocks_;  // keyed by the caller's pointer
  std::deque<Parked> quarantine_;
  std::uint64_t quarantined_bytes_ = 0;
  std::uint64_t& sequence_;
};

}  // namespace sim
