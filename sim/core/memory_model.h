// The memory services of the boot-services table over the arena: pages and pool with
// memory types, the memory map, ownership of every allocation, checked frees and
// injected allocation failures for out-of-resources tests.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "sim/core/arena.h"
#include "sim/core/diagnostics.h"
#include "sim/core/fixed_region.h"
#include "sim/core/page_allocator.h"
#include "sim/core/pool_allocator.h"

namespace sim {

struct AllocationInfo {
  enum class Kind { kPages, kPool };
  Kind kind = Kind::kPool;
  EFI_PHYSICAL_ADDRESS address = 0;
  std::uint64_t size = 0;  // bytes asked for (pool) or pages * 4096
  UINT32 memoryType = 0;
  std::string owner;
  std::uint64_t sequence = 0;  // allocation order across pages and pool
};

class MemoryModel {
 public:
  MemoryModel(std::uint64_t base, std::uint64_t size, Diagnostics& diagnostics);

  EFI_STATUS AllocatePages(EFI_ALLOCATE_TYPE how, UINT32 type, UINTN pages, EFI_PHYSICAL_ADDRESS* memory,
                           const std::string& owner);
  EFI_STATUS FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages);
  EFI_STATUS AllocatePool(UINT32 type, UINTN size, void** buffer, const std::string& owner);
  EFI_STATUS FreePool(void* buffer);
  EFI_STATUS GetMemoryMap(UINTN* mapSize, EFI_MEMORY_DESCRIPTOR* map, UINTN* mapKey, UINTN* descriptorSize,
                          UINT32* descriptorVersion) const;
  UINTN MapKey() const { return pages_.MapKey(); }

  // Outstanding allocations in allocation order; all of them when `owner` is empty.
  // Pool segments are the core's internal carving and are not listed.
  std::vector<AllocationInfo> Outstanding(const std::string& owner = "") const;

  // The next `after` allocations succeed, the `count` after them fail with
  // EFI_OUT_OF_RESOURCES, then allocation is normal again (count kForever: until
  // StopFailing).
  void FailAllocations(std::uint64_t after, std::uint64_t count = kForever);
  void StopFailing() { fail_after_ = kNever; }
  std::uint64_t InjectedFailures() const { return injected_; }

  const Arena& arena() const { return arena_; }
  std::uint64_t ArenaBase() const { return arena_.Base(); }
  std::uint64_t ArenaSize() const { return arena_.Size(); }
  // An owner's own window for its pages and pool (PageAllocator::SetWindow).
  void SetImageWindow(const std::string& owner, std::uint64_t base, std::uint64_t end) {
    pages_.SetWindow(owner, base, end);
  }
  bool HasImageWindow(const std::string& owner) const { return pages_.HasWindow(owner); }

  // Maps memory an earlier boot phase left in use at a fixed address outside the arena
  // (for example above 4 GiB). It appears in the memory map with `type` and among the
  // outstanding allocations with `owner`. False when the range overlaps the arena or an
  // earlier region.
  bool AddFixedRegion(std::uint64_t base, std::uint64_t pages, UINT32 type, const std::string& owner);

  // A descriptor stride larger than the structure, as real firmware reports, so that
  // callers who index the map by sizeof instead of DescriptorSize read garbage.
  static constexpr UINTN kDescriptorSize = 48;
  static constexpr UINT32 kDescriptorVersion = 1;
  static constexpr std::uint64_t kForever = std::numeric_limits<std::uint64_t>::max();

 private:
  static constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
  bool InjectFailure();

  Diagnostics& diagnostics_;
  std::uint64_t sequence_ = 0;  // shared by both allocators: one allocation order
  Arena arena_;
  PageAllocator pages_;
  PoolAllocator pool_;
  struct Fixed {
    std::unique_ptr<FixedRegion> region;
    std::string owner;
    std::uint64_t sequence;
  };
  std::vector<Fixed> fixed_;  // sorted by address
  std::uint64_t fail_after_ = kNever;
  std::uint64_t fail_count_ = 0;
  std::uint64_t injected_ = 0;
};

// True for the memory types a caller may allocate: the UEFI types below
// EfiMaxMemoryType except conventional, persistent and unaccepted memory, and the
// OEM (0x70000000..0x7FFFFFFF) and OS-vendor (0x80000000 and up) ranges.
bool AllocatableMemoryType(UINT32 type);

}  // namespace sim
