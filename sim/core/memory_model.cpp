/*
 * Serves page and pool requests from one arena through a page allocator and a pool allocator built
 * on top of it. Both allocators and the fixed regions draw from one shared sequence counter, so
 * Outstanding can list everything in a single allocation order. Each allocation checks its
 * arguments first, then asks the failure injector, then delegates. Bad frees go to Diagnostics and
 * change nothing. GetMemoryMap rebuilds the descriptors on every call from the fixed regions, the
 * page allocator's blocks and the gaps between them.
 */
#include "sim/core/memory_model.h"

#include <algorithm>
#include <cstring>

#include "sim/core/asan.h"
#include "sim/trace/text.h"

namespace sim {

namespace {

// Runtime code and runtime data are the types whose descriptors get EFI_MEMORY_RUNTIME.
bool RuntimeType(UINT32 type) { return type == EfiRuntimeServicesCode || type == EfiRuntimeServicesData; }

}  // namespace

// Types at or above EfiMaxMemoryType are accepted only from 0x70000000 upward. For example,
// 0x6FFFFFFF is refused and 0x70000000 is accepted.
bool AllocatableMemoryType(UINT32 type) {
  if (type >= EfiMaxMemoryType) return type >= 0x70000000u;
  return type != EfiConventionalMemory && type != EfiPersistentMemory && type != EfiUnacceptedMemoryType;
}

// pages_ takes arena_ and sequence_, and pool_ takes pages_. Each is therefore built from members
// the class declares before it.
MemoryModel::MemoryModel(std::uint64_t base, std::uint64_t size, Diagnostics& diagnostics)
    : diagnostics_(diagnostics), arena_(base, size), pages_(arena_, sequence_), pool_(pages_, sequence_) {}

// A count of 0 turns injection off at once, whatever `after` is.
void MemoryModel::FailAllocations(std::uint64_t after, std::uint64_t count) {
  fail_after_ = after;
  fail_count_ = count;
  if (count == 0) fail_after_ = kNever;
}

// Trace of FailAllocations(2, 2). The first two calls take fail_after_ down to 0 and succeed. The
// third and fourth calls fail, and the fourth brings fail_count_ to 0 and resets fail_after_ to
// kNever. From the fifth call on, allocation succeeds again.
bool MemoryModel::InjectFailure() {
  if (fail_after_ == kNever) return false;
  if (fail_after_ > 0) {
    --fail_after_;
    return false;
  }
  ++injected_;
  if (fail_count_ != kForever && --fail_count_ == 0) fail_after_ = kNever;
  return true;
}

EFI_STATUS MemoryModel::AllocatePages(EFI_ALLOCATE_TYPE how, UINT32 type, UINTN pages, EFI_PHYSICAL_ADDRESS* memory,
                                      const std::string& owner) {
  if (how >= MaxAllocateType || !AllocatableMemoryType(type) || memory == nullptr) return EFI_INVALID_PARAMETER;
  // A request for zero pages is an error here, not an empty success.
  if (pages == 0) return EFI_INVALID_PARAMETER;
  // A request for more pages than the whole arena holds can never fit. Checking it here keeps
  // pages * EFI_PAGE_SIZE from overflowing for ~0, and keeps such a request from using up an
  // injected failure.
  if (pages > arena_.Size() / EFI_PAGE_SIZE) return EFI_OUT_OF_RESOURCES;
  if (InjectFailure()) return EFI_OUT_OF_RESOURCES;
  // For AllocateAddress and AllocateMaxAddress the caller's value is the address or the limit. The
  // caller's variable is written only on success.
  std::uint64_t address = *memory;
  const EFI_STATUS status = pages_.Allocate(how, type, pages, &address, PageUse::kPages, owner);
  if (EfiError(status)) return status;
  // Page memory is handed out addressable and filled with a pattern: UEFI does not
  // clear it, and a caller must not rely on zeroes.
  UnpoisonRange(address, pages * EFI_PAGE_SIZE);
  std::memset(reinterpret_cast<void*>(address), PoolAllocator::kFillByte, pages * EFI_PAGE_SIZE);
  *memory = address;
  return EFI_SUCCESS;
}

EFI_STATUS MemoryModel::FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
  // Alignment is checked before any lookup, so an address such as pages + 4 fails with
  // INVALID_PARAMETER rather than NOT_FOUND.
  if ((memory & EFI_PAGE_MASK) != 0) {
    diagnostics_.Report(Fault::kBadFree, "FreePages of unaligned address " + HexText(memory));
    return EFI_INVALID_PARAMETER;
  }
  switch (pages_.Free(memory, pages, PageUse::kPages)) {
    case PageAllocator::FreeResult::kFreed:
      return EFI_SUCCESS;
    // The address names a live range, but the page count is wrong. Find supplies the true count
    // for the report.
    case PageAllocator::FreeResult::kWrongCount:
      diagnostics_.Report(Fault::kBadFree, "FreePages of " + HexText(memory) + " with " + std::to_string(pages) +
                                               " pages; allocated " + std::to_string(pages_.Find(memory)->pages));
      return EFI_INVALID_PARAMETER;
    // Leaves the switch to reach the NOT_FOUND report below.
    case PageAllocator::FreeResult::kNotAllocated:
      break;
  }
  diagnostics_.Report(Fault::kBadFree,
                      "FreePages of " + HexText(memory) + ", which is not an outstanding page allocation");
  return EFI_NOT_FOUND;
}

EFI_STATUS MemoryModel::AllocatePool(UINT32 type, UINTN size, void** buffer, const std::string& owner) {
  if (!AllocatableMemoryType(type) || buffer == nullptr) return EFI_INVALID_PARAMETER;
  // No pool block can be larger than the arena. For example, ~0 or 1 << 40 bytes returns
  // OUT_OF_RESOURCES before the failure countdown is consulted.
  if (size > arena_.Size()) return EFI_OUT_OF_RESOURCES;
  if (InjectFailure()) return EFI_OUT_OF_RESOURCES;
  return pool_.Allocate(type, size, owner, buffer);
}

EFI_STATUS MemoryModel::FreePool(void* buffer) {
  // Any pointer that is not an outstanding pool block is reported and refused. The tests cover
  // null, an interior pointer, a double free, host memory and a page range.
  if (pool_.Free(buffer)) return EFI_SUCCESS;
  diagnostics_.Report(Fault::kBadFree, "FreePool of " + HexText(reinterpret_cast<std::uint64_t>(buffer)) +
                                           ", which is not an outstanding pool block");
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS MemoryModel::GetMemoryMap(UINTN* mapSize, EFI_MEMORY_DESCRIPTOR* map, UINTN* mapKey, UINTN* descriptorSize,
                                     UINT32* descriptorVersion) const {
  // Only mapSize is needed to size the map. The other pointers are checked after the size check.
  if (mapSize == nullptr) return EFI_INVALID_PARAMETER;

  // Allocated ranges by type, free space as conventional memory; neighbours of the
  // same type merge, as in a firmware memory map.
  std::vector<EFI_MEMORY_DESCRIPTOR> entries;
  // Appends a descriptor or extends the previous one. Two adjacent one-page runs of the same type
  // at X and X + 0x1000 become one two-page descriptor. Empty gaps of 0 pages add nothing.
  auto add = [&entries](std::uint64_t start, std::uint64_t pages, UINT32 type) {
    if (pages == 0) return;
    if (!entries.empty()) {
      EFI_MEMORY_DESCRIPTOR& last = entries.back();
      if (last.Type == type && last.PhysicalStart + last.NumberOfPages * EFI_PAGE_SIZE == start) {
        last.NumberOfPages += pages;
        return;
      }
    }
    EFI_MEMORY_DESCRIPTOR d{};
    d.Type = type;
    d.PhysicalStart = start;
    d.VirtualStart = 0;
    d.NumberOfPages = pages;
    d.Attribute = EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB;
    if (RuntimeType(type)) d.Attribute |= EFI_MEMORY_RUNTIME;
    entries.push_back(d);
  };
  // Fixed regions lie wholly below or wholly above the arena; the map stays in address order.
  for (const Fixed& f : fixed_)
    if (f.region->base() < arena_.Base()) add(f.region->base(), f.region->pages(), f.region->type());
  // The walk assumes blocks arrive in ascending address order. The space before each block, and
  // after the last one, becomes conventional memory. Pool segments are blocks too, so they appear
  // with their own memory type.
  std::uint64_t cursor = arena_.Base();
  for (const auto& [start, block] : pages_.Blocks()) {
    add(cursor, (start - cursor) / EFI_PAGE_SIZE, EfiConventionalMemory);
    add(start, block.pages, block.type);
    cursor = start + block.pages * EFI_PAGE_SIZE;
  }
  add(cursor, (arena_.End() - cursor) / EFI_PAGE_SIZE, EfiConventionalMemory);
  for (const Fixed& f : fixed_)
    if (f.region->base() >= arena_.End()) add(f.region->base(), f.region->pages(), f.region->type());

  // The size is counted at the 48-byte stride, not at sizeof(EFI_MEMORY_DESCRIPTOR).
  const UINTN needed = entries.size() * kDescriptorSize;
  // These two are written before the size check, so a sizing call with a null map still learns the
  // stride and the version.
  if (descriptorSize != nullptr) *descriptorSize = kDescriptorSize;
  if (descriptorVersion != nullptr) *descriptorVersion = kDescriptorVersion;
  // For example, a map of 3 entries needs 144 bytes. A caller that offers 143 is told 144.
  if (*mapSize < needed) {
    *mapSize = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (map == nullptr || mapKey == nullptr || descriptorSize == nullptr || descriptorVersion == nullptr)
    return EFI_INVALID_PARAMETER;
  auto* out = reinterpret_cast<unsigned char*>(map);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Zeroes the tail of each 48-byte slot beyond the structure, then copies the descriptor in.
    std::memset(out + i * kDescriptorSize, 0, kDescriptorSize);
    std::memcpy(out + i * kDescriptorSize, &entries[i], sizeof(EFI_MEMORY_DESCRIPTOR));
  }
  *mapSize = needed;
  *mapKey = pages_.MapKey();
  return EFI_SUCCESS;
}

std::vector<AllocationInfo> MemoryModel::Outstanding(const std::string& owner) const {
  std::vector<AllocationInfo> list;
  for (const auto& [start, block] : pages_.Blocks()) {
    // Pool segments are the pool allocator's own pages. Their individual blocks are listed in the
    // next loop instead.
    if (block.use != PageUse::kPages || (!owner.empty() && block.owner != owner)) continue;
    list.push_back(AllocationInfo{AllocationInfo::Kind::kPages, start, block.pages * EFI_PAGE_SIZE, block.type,
                                  block.owner, block.sequence});
  }
  for (const auto& [start, block] : pool_.Blocks()) {
    if (!owner.empty() && block.owner != owner) continue;
    list.push_back(
        AllocationInfo{AllocationInfo::Kind::kPool, start, block.size, block.type, block.owner, block.sequence});
  }
  for (const Fixed& f : fixed_) {
    if (!owner.empty() && f.owner != owner) continue;
    list.push_back(AllocationInfo{AllocationInfo::Kind::kPages, f.region->base(), f.region->pages() * EFI_PAGE_SIZE,
                                  f.region->type(), f.owner, f.sequence});
  }
  // The three sources are gathered separately. Sorting by the shared sequence puts them in
  // allocation order.
  std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.sequence < b.sequence; });
  return list;
}

bool MemoryModel::AddFixedRegion(std::uint64_t base, std::uint64_t pages, UINT32 type, const std::string& owner) {
  // The last condition refuses a range that would run past the top of the 64-bit address space,
  // and it also keeps the end computation from overflowing.
  if (pages == 0 || (base & EFI_PAGE_MASK) != 0 || pages > (~std::uint64_t{0} - base) / EFI_PAGE_SIZE) return false;
  const std::uint64_t end = base + pages * EFI_PAGE_SIZE;
  // A half-open overlap test: [base, end) meets [start, stop) exactly when each begins before the
  // other ends.
  const auto overlaps = [&](std::uint64_t start, std::uint64_t stop) { return base < stop && start < end; };
  if (overlaps(arena_.Base(), arena_.End())) return false;
  for (const Fixed& f : fixed_)
    if (overlaps(f.region->base(), f.region->base() + f.region->pages() * EFI_PAGE_SIZE)) return false;
  // Taking the next sequence number places the region in the same order as page and pool
  // allocations.
  Fixed f{std::make_unique<FixedRegion>(base, pages, type), owner, ++sequence_};
  // Inserts before the first region with a higher base. This keeps fixed_ sorted, which the
  // below-arena and above-arena loops of GetMemoryMap rely on.
  const auto at = std::find_if(fixed_.begin(), fixed_.end(), [&](const Fixed& g) { return g.region->base() > base; });
  fixed_.insert(at, std::move(f));
  return true;
}

}  // namespace sim
