/*
 * Hands out page runs from the arena's coalesced free map, `free_`, and records each allocated run
 * in `blocks_`. Allocate chooses a start from the caller's window, a top-down search, or the exact
 * requested address; when a search fails it flushes the quarantine and tries once more. Free
 * poisons the run and parks it in a FIFO quarantine, returning the oldest runs to `free_` once
 * more than kQuarantinePages are parked. `map_key_` advances on every allocation and free.
 */
#include "sim/core/page_allocator.h"

#include <iterator>
#include <utility>

#include "sim/core/asan.h"

namespace sim {

PageAllocator::PageAllocator(Arena& arena, std::uint64_t& sequence) : arena_(arena), sequence_(sequence) {
  // The whole arena starts as one free run.
  free_[arena.Base()] = arena.Size() / EFI_PAGE_SIZE;
}

void PageAllocator::SetWindow(const std::string& owner, std::uint64_t base, std::uint64_t end) {
  windows_[owner] = {base, end};
}

bool PageAllocator::TakeInWindow(const std::string& owner, std::uint64_t pages, std::uint64_t limit,
                                 std::uint64_t* address) {
  auto it = windows_.find(owner);
  if (it == windows_.end()) return false;
  const auto [base, end] = it->second;
  // The search runs below min(limit, window end) and TakeTopDown's floor keeps the result at or
  // above the window base.
  const std::uint64_t top = limit < end ? limit : end;
  return top > base && TakeTopDown(pages, top, address, base);
}

EFI_STATUS PageAllocator::Allocate(EFI_ALLOCATE_TYPE how, UINT32 type, std::uint64_t pages, std::uint64_t* address,
                                   PageUse use, std::string owner, const std::string& window) {
  const std::string& windowOwner = window.empty() ? owner : window;
  const std::uint64_t arenaPages = arena_.Size() / EFI_PAGE_SIZE;
  // Bounding `pages` by the arena size also keeps `pages * EFI_PAGE_SIZE` from overflowing.
  if (pages == 0 || pages > arenaPages) return EFI_OUT_OF_RESOURCES;
  const std::uint64_t bytes = pages * EFI_PAGE_SIZE;

  std::uint64_t start = 0;
  switch (how) {
    case AllocateAnyPages:
      if (TakeInWindow(windowOwner, pages, arena_.End(), &start)) break;
      if (!TakeTopDown(pages, arena_.End(), &start)) {
        // The quarantine is flushed only once a search fails, so freed pages stay unusable for as
        // long as possible.
        FlushQuarantine();
        if (!TakeTopDown(pages, arena_.End(), &start)) return EFI_OUT_OF_RESOURCES;
      }
      break;
    case AllocateMaxAddress: {
      // The last byte of the allocation must lie at or below *address.
      const std::uint64_t limitAddress = *address;
      if (limitAddress < arena_.Base()) return EFI_NOT_FOUND;
      // Rounds the limit down to a page boundary that the allocation may end at: 0x12345 gives
      // 0x12000 (last byte 0x11FFF), 0x12FFF gives 0x13000. The first branch also avoids the
      // overflow of `+ 1` at the top of the address space.
      std::uint64_t limit = limitAddress >= arena_.End() - 1 ? arena_.End() : ((limitAddress + 1) & ~EFI_PAGE_MASK);
      if (TakeInWindow(windowOwner, pages, limit, &start)) break;
      if (!TakeTopDown(pages, limit, &start)) {
        FlushQuarantine();
        if (!TakeTopDown(pages, limit, &start)) return EFI_NOT_FOUND;
      }
      break;
    }
    case AllocateAddress:
      start = *address;
      if ((start & EFI_PAGE_MASK) != 0) return EFI_INVALID_PARAMETER;
      if (!arena_.Contains(start, bytes)) return EFI_NOT_FOUND;
      // The requested range may lie in quarantine, so it is flushed before the exact take.
      FlushQuarantine();
      if (!TakeExact(start, pages)) return EFI_NOT_FOUND;
      break;
    default:
      return EFI_INVALID_PARAMETER;
  }

  arena_.Commit(start, bytes);
  blocks_[start] = PageBlock{pages, type, use, std::move(owner), ++sequence_};
  ++map_key_;
  *address = start;
  return EFI_SUCCESS;
}

PageAllocator::FreeResult PageAllocator::Free(std::uint64_t address, std::uint64_t pages, PageUse use) {
  auto it = blocks_.find(address);
  // A use mismatch reads as not allocated, so a pool segment cannot be freed as caller pages, nor
  // the reverse.
  if (it == blocks_.end() || it->second.use != use) return FreeResult::kNotAllocated;
  if (it->second.pages != pages) return FreeResult::kWrongCount;
  PoisonRange(address, pages * EFI_PAGE_SIZE);
  blocks_.erase(it);
  ++map_key_;
  quarantine_.emplace_back(address, pages);
  quarantined_pages_ += pages;
  // Oldest first: with 4000 pages parked, freeing 200 more makes 4200, over 4096, so the 4000-page
  // run goes back and 200 remain.
  while (quarantined_pages_ > kQuarantinePages) {
    auto [start, count] = quarantine_.front();
    quarantine_.pop_front();
    quarantined_pages_ -= count;
    ReleaseToFree(start, count);
  }
  return FreeResult::kFreed;
}

const PageBlock* PageAllocator::Find(std::uint64_t address) const {
  auto it = blocks_.find(address);
  return it == blocks_.end() ? nullptr : &it->second;
}

bool PageAllocator::TakeTopDown(std::uint64_t pages, std::uint64_t limit, std::uint64_t* address, std::uint64_t floor) {
  // Runs are visited from the highest start down.
  for (auto it = free_.rbegin(); it != free_.rend(); ++it) {
    const std::uint64_t start = it->first;
    if (start >= limit) continue;
    const std::uint64_t end = start + it->second * EFI_PAGE_SIZE;
    const std::uint64_t top = end < limit ? end : limit;
    if (top <= floor) return false;  // every range further down lies below the floor
    if ((top - start) / EFI_PAGE_SIZE < pages) continue;
    // The block sits at the top of the run: for run [0x10000, 0x20000) with limit 0x18000 and 2
    // pages, the result is 0x16000.
    const std::uint64_t chosen = top - pages * EFI_PAGE_SIZE;
    if (chosen < floor) continue;
    if (!TakeExact(chosen, pages)) return false;
    *address = chosen;
    return true;
  }
  return false;
}

bool PageAllocator::TakeExact(std::uint64_t address, std::uint64_t pages) {
  // Finds the one free run that could contain `address`, then splits off up to two leftovers.
  auto it = free_.upper_bound(address);
  if (it == free_.begin()) return false;
  --it;
  const std::uint64_t start = it->first;
  const std::uint64_t end = start + it->second * EFI_PAGE_SIZE;
  const std::uint64_t want = address + pages * EFI_PAGE_SIZE;
  if (want > end) return false;
  free_.erase(it);
  if (address > start) free_[start] = (address - start) / EFI_PAGE_SIZE;
  if (end > want) free_[want] = (end - want) / EFI_PAGE_SIZE;
  return true;
}

void PageAllocator::ReleaseToFree(std::uint64_t address, std::uint64_t pages) {
  std::uint64_t start = address;
  std::uint64_t count = pages;
  // Merges with the neighbouring runs on both sides so `free_` stays coalesced.
  auto next = free_.lower_bound(address);
  if (next != free_.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second * EFI_PAGE_SIZE == start) {
      start = prev->first;
      count += prev->second;
      free_.erase(prev);
    }
  }
  if (next != free_.end() && next->first == address + pages * EFI_PAGE_SIZE) {
    count += next->second;
    free_.erase(next);
  }
  free_[start] = count;
}

void PageAllocator::FlushQuarantine() {
  // Every parked run goes back, whatever the total.
  for (auto [start, count] : quarantine_) ReleaseToFree(start, count);
  quarantine_.clear();
  quarantined_pages_ = 0;
}

}  // namespace sim
