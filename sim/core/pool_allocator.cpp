/*
 * Serves pool requests from page segments, each a run taken from the page allocator with its own
 * free map keyed by offset start. Each block begins with a redzone before the user bytes; the user
 * pointer keys `blocks_`. Free poisons a block and parks it in a byte-bounded FIFO quarantine;
 * Return later merges it into its segment's free map and hands an emptied segment back to the page
 * allocator.
 */
#include "sim/core/pool_allocator.h"

#include <cstring>
#include <iterator>
#include <utility>

#include "sim/core/asan.h"

namespace sim {

PoolAllocator::PoolAllocator(PageAllocator& pages, std::uint64_t& sequence) : pages_(pages), sequence_(sequence) {}

EFI_STATUS PoolAllocator::Allocate(UINT32 type, std::uint64_t size, std::string owner, void** buffer) {
  // Rejects sizes beyond the arena before BlockBytes adds its overhead.
  if (size > pages_.arena().Size()) return EFI_OUT_OF_RESOURCES;
  const std::uint64_t bytes = BlockBytes(size);
  // An owner with a page window keeps its pool blocks in segments of its own, inside it.
  const std::string window = pages_.HasWindow(owner) ? owner : std::string();

  std::uint64_t start = 0;
  std::uint64_t segmentBase = 0;
  bool placed = false;
  // First fit over segments in base order, limited to those of the same memory type and window.
  for (auto& [base, segment] : segments_) {
    if (segment.type == type && segment.window == window && Carve(segment, bytes, &start)) {
      segmentBase = base;
      placed = true;
      break;
    }
  }
  if (!placed) {
    std::uint64_t pages = EfiSizeToPages(bytes);
    // Small requests get a segment of at least kSegmentPages so later blocks can share it.
    if (pages < kSegmentPages) pages = kSegmentPages;
    std::uint64_t base = 0;
    const EFI_STATUS status =
        pages_.Allocate(AllocateAnyPages, type, pages, &base, PageUse::kPoolSegment, "core", window);
    if (EfiError(status)) return EFI_OUT_OF_RESOURCES;
    Segment& segment = segments_[base];
    segment.pages = pages;
    segment.type = type;
    segment.window = window;
    segment.free[base] = pages * EFI_PAGE_SIZE;
    // A new segment is at least `bytes` long, so this carve finds room.
    Carve(segment, bytes, &start);
    segmentBase = base;
  }

  // `live` counts whole block bytes, the same amount Return subtracts.
  segments_[segmentBase].live += bytes;
  const std::uint64_t user = start + kRedzone;
  // Only the requested bytes become addressable; the redzone and any padding stay poisoned. They
  // are filled with kFillByte so reads of unwritten memory see a fixed pattern, and a zero-size
  // block skips the fill.
  UnpoisonRange(user, size);
  if (size != 0) std::memset(reinterpret_cast<void*>(user), kFillByte, size);
  blocks_[user] = PoolBlock{size, type, std::move(owner), ++sequence_, segmentBase};
  *buffer = reinterpret_cast<void*>(user);
  return EFI_SUCCESS;
}

bool PoolAllocator::Free(void* buffer) {
  auto it = blocks_.find(reinterpret_cast<std::uint64_t>(buffer));
  // Only the exact pointer Allocate returned is found; an interior pointer returns false.
  if (it == blocks_.end()) return false;
  const std::uint64_t start = it->first - kRedzone;
  const std::uint64_t bytes = BlockBytes(it->second.size);
  PoisonRange(start, bytes);
  // The parked entry keeps its segment's base, because the block record is erased next.
  quarantine_.push_back(Parked{start, bytes, it->second.segment});
  quarantined_bytes_ += bytes;
  blocks_.erase(it);
  while (quarantined_bytes_ > kQuarantineBytes) {
    Parked oldest = quarantine_.front();
    quarantine_.pop_front();
    quarantined_bytes_ -= oldest.bytes;
    Return(oldest);
  }
  return true;
}

bool PoolAllocator::Carve(Segment& segment, std::uint64_t bytes, std::uint64_t* start) {
  // Lowest-addressed free run that is large enough.
  for (auto it = segment.free.begin(); it != segment.free.end(); ++it) {
    if (it->second < bytes) continue;
    *start = it->first;
    const std::uint64_t rest = it->second - bytes;
    segment.free.erase(it);
    if (rest != 0) segment.free[*start + bytes] = rest;
    return true;
  }
  return false;
}

void PoolAllocator::Return(const Parked& parked) {
  auto found = segments_.find(parked.segment);
  Segment& segment = found->second;
  std::uint64_t start = parked.start;
  std::uint64_t bytes = parked.bytes;
  auto next = segment.free.lower_bound(start);
  if (next != segment.free.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second == start) {
      start = prev->first;
      bytes += prev->second;
      segment.free.erase(prev);
    }
  }
  // Compared against the parked block's own end, since `start` may already have moved down to the
  // previous run.
  if (next != segment.free.end() && next->first == parked.start + parked.bytes) {
    bytes += next->second;
    segment.free.erase(next);
  }
  segment.free[start] = bytes;
  segment.live -= parked.bytes;
  // The segment's last live block is gone, so its pages are returned and its record removed.
  if (segment.live == 0) {
    // An empty segment goes back to the page allocator, which poisons it again.
    pages_.Free(found->first, segment.pages, PageUse::kPoolSegment);
    segments_.erase(found);
  }
}

}  // namespace sim
