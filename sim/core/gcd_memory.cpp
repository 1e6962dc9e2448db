/*
 * Keeps the address space as a sorted map from start address to Range, where each range runs up to
 * the next key, so the ranges cover [0, kLimit) without gaps. Add and SetAttributes check the
 * whole request first, then split at both ends, rewrite the ranges inside and call Merge. Merge
 * fuses neighbours with equal type, capabilities and attributes, so equal neighbours never stay as
 * separate entries.
 */
#include "sim/core/gcd_memory.h"

#include <iterator>

namespace sim {

// Starts as one non-existent range over the whole space, so key 0 always exists and
// std::prev(upper_bound(x)) is valid for any x below kLimit.
GcdMemoryMap::GcdMemoryMap() { ranges_[0] = Range{kLimit, EfiGcdMemoryTypeNonExistent, 0, 0}; }

// Makes address the start of a range. Example: a range at 0x1000 with length 0x3000, split at
// 0x2000, gives a head of 0x1000 bytes and a tail at 0x2000 of 0x2000 bytes. At kLimit nothing is
// done because no range starts there.
void GcdMemoryMap::SplitAt(UINT64 address) {
  if (address >= kLimit) return;
  auto it = std::prev(ranges_.upper_bound(address));
  if (it->first == address) return;
  Range tail = it->second;
  const UINT64 head = address - it->first;
  tail.length -= head;
  it->second.length = head;
  ranges_[address] = tail;
}

// After a merge the iterator stays put, so a run of three equal ranges collapses into one in a
// single pass.
void GcdMemoryMap::Merge() {
  for (auto it = ranges_.begin(); it != ranges_.end();) {
    auto next = std::next(it);
    if (next == ranges_.end()) break;
    const Range& a = it->second;
    const Range& b = next->second;
    if (a.type == b.type && a.capabilities == b.capabilities && a.attributes == b.attributes) {
      it->second.length += b.length;
      ranges_.erase(next);
    } else {
      it = next;
    }
  }
}

EFI_STATUS GcdMemoryMap::Add(EFI_GCD_MEMORY_TYPE type, EFI_PHYSICAL_ADDRESS base, UINT64 length, UINT64 capabilities,
                             UINT64 attributes) {
  if (type == EfiGcdMemoryTypeNonExistent || type >= EfiGcdMemoryTypeMaximum || length == 0)
    return EFI_INVALID_PARAMETER;
  if (!InSpace(base, length)) return EFI_UNSUPPORTED;
  // Every overlapping range is checked before anything is split, so a refusal leaves the map
  // untouched.
  for (auto it = std::prev(ranges_.upper_bound(base)); it != ranges_.end() && it->first < base + length; ++it)
    if (it->second.type != EfiGcdMemoryTypeNonExistent) return EFI_ACCESS_DENIED;
  SplitAt(base);
  SplitAt(base + length);
  for (auto it = ranges_.find(base); it != ranges_.end() && it->first < base + length; ++it)
    it->second = Range{it->second.length, type, capabilities, attributes};
  Merge();
  return EFI_SUCCESS;
}

// Returns the whole range containing base, whose BaseAddress may lie below base.
EFI_STATUS GcdMemoryMap::GetDescriptor(EFI_PHYSICAL_ADDRESS base, EFI_GCD_MEMORY_SPACE_DESCRIPTOR* descriptor) const {
  if (descriptor == nullptr) return EFI_INVALID_PARAMETER;
  if (base >= kLimit) return EFI_NOT_FOUND;
  auto it = std::prev(ranges_.upper_bound(base));
  *descriptor = EFI_GCD_MEMORY_SPACE_DESCRIPTOR{
      it->first, it->second.length, it->second.capabilities, it->second.attributes, it->second.type, nullptr, nullptr};
  return EFI_SUCCESS;
}

EFI_STATUS GcdMemoryMap::SetAttributes(EFI_PHYSICAL_ADDRESS base, UINT64 length, UINT64 attributes) {
  if (length == 0 || (base & EFI_PAGE_MASK) != 0 || (length & EFI_PAGE_MASK) != 0) return EFI_INVALID_PARAMETER;
  if (!InSpace(base, length)) return EFI_UNSUPPORTED;
  for (auto it = std::prev(ranges_.upper_bound(base)); it != ranges_.end() && it->first < base + length; ++it) {
    if (it->second.type == EfiGcdMemoryTypeNonExistent) return EFI_UNSUPPORTED;
    if ((attributes & ~it->second.capabilities) != 0) return EFI_UNSUPPORTED;
  }
  // The hook runs after every check and before any change, so its error leaves the map as it was.
  if (hook_) {
    const EFI_STATUS status = hook_(base, length, attributes);
    if (EfiError(status)) return status;
  }
  SplitAt(base);
  SplitAt(base + length);
  for (auto it = ranges_.find(base); it != ranges_.end() && it->first < base + length; ++it)
    it->second.attributes = attributes;
  Merge();
  return EFI_SUCCESS;
}

// Lists every range in address order, non-existent ones included.
std::vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR> GcdMemoryMap::Map() const {
  std::vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR> map;
  for (const auto& [base, range] : ranges_)
    map.push_back(EFI_GCD_MEMORY_SPACE_DESCRIPTOR{base, range.length, range.capabilities, range.attributes, range.type,
                                                  nullptr, nullptr});
  return map;
}

}  // namespace sim
