// Page-granular allocation over the arena, with the memory type of every allocated
// range recorded for the memory map. Searches run from the top of the arena down, as
// firmware usually allocates. Freed ranges rest in a quarantine before they can be
// handed out again, so that a stale pointer into them still faults under the sanitizer.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>

#include "sim/core/arena.h"
#include "support/uefi/tables.h"

namespace sim {

// What an allocated page range serves: a caller's AllocatePages, or a segment that
// the pool allocator carves into blocks.
enum class PageUse { kPages, kPoolSegment };

struct PageBlock {
  std::uint64_t pages = 0;
  UINT32 type = 0;
  PageUse use = PageUse::kPages;
  std::string owner;
  std::uint64_t sequence = 0;
};

class PageAllocator {
 public:
  // `sequence` numbers allocations; it may be shared with other allocators.
  PageAllocator(Arena& arena, std::uint64_t& sequence);

  // UEFI AllocatePages semantics for `how`; `*address` is the limit (AllocateMaxAddress)
  // or the start (AllocateAddress) on input and the start on success. The caller has
  // already validated the memory type. The pages are committed and left poisoned.
  // `window` names the owner whose window is searched first (see SetWindow); empty: `owner`.
  EFI_STATUS Allocate(EFI_ALLOCATE_TYPE how, UINT32 type, std::uint64_t pages, std::uint64_t* address, PageUse use,
                      std::string owner, const std::string& window = "");

  // Memory of an image given a window comes from inside it, top down, while the window
  // has room (then from anywhere): where an image's memory lands depends only on its own
  // allocations, never on which images allocated before it.
  void SetWindow(const std::string& owner, std::uint64_t base, std::uint64_t end);
  bool HasWindow(const std::string& owner) const { return windows_.count(owner) != 0; }

  enum class FreeResult { kFreed, kNotAllocated, kWrongCount };
  // Frees exactly one earlier allocation of the given use; anything else changes nothing.
  FreeResult Free(std::uint64_t address, std::uint64_t pages, PageUse use);

  // The block starting at `address`, or null.
  const PageBlock* Find(std::uint64_t address) const;
  const std::map<std::uint64_t, PageBlock>& Blocks() const { return blocks_; }
  // Changes whenever the set of allocated page ranges changes.
  std::uint64_t MapKey() const { return map_key_; }
  const Arena& arena() const { return arena_; }

  static constexpr std::uint64_t kQuarantinePages = 4096;  // 16 MiB

 private:
  bool TakeTopDown(std::uint64_t pages, std::uint64_t limit, std::uint64_t* address, std::uint64_t floor = 0);
  bool TakeInWindow(const std::string& owner, std::uint64_t pages, std::uint64_t limit, std::uint64_t* address);
  bool TakeExact(std::uint64_t address, std::uint64_t pages);
  void ReleaseToFree(std::uint64_t address, std::uint64_t pages);
  void FlushQuarantine();

  Arena& arena_;
  std::map<std::uint64_t, std::uint64_t> free_;  // start -> pages, coalesced
  std::deque<std::pair<std::uint64_t, std::uint64_t>> quarantine_;
  std::uint64_t quarantined_pages_ = 0;
  std::map<std::uint64_t, PageBlock> blocks_;
  std::uint64_t map_key_ = 1;
  std::uint64_t& sequence_;
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> windows_;  // owner -> [base, end)
};

}  // namespace sim
