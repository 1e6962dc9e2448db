/*
 * Keeps a sorted, gap-free list of typed address ranges in storage the caller owns. Init seeds one
 * entry covering [0, end). Find binary-searches for the entry that holds an address. Lay
 * overwrites a span with one type: it calls Find on both ends of the span, works out which entries
 * to replace and which same-type neighbours to merge, and checks capacity before it writes
 * anything. It then shifts the trailing entries and writes one to three new entries.
 */
#include "platform_services/mtrr_range_list.h"

EFI_STATUS MtrrRangeListInit(MtrrRangeList* list, MtrrRange* storage, UINT32 capacity, UINT64 end, UINT32 type) {
  if (list == nullptr || storage == nullptr || capacity == 0 || end == 0) return EFI_INVALID_PARAMETER;
  list->entries = storage;
  list->capacity = capacity;
  list->count = 1;
  storage[0] = {0, end, type};
  return EFI_SUCCESS;
}

// Returns the last entry whose base is at most `address`. The middle rounds up, so `low = middle`
// always makes progress. The list needs a count of at least 1.
UINT32 MtrrRangeListFind(const MtrrRangeList& list, UINT64 address) {
  UINT32 low = 0;
  UINT32 high = list.count - 1;
  while (low < high) {
    const UINT32 middle = (low + high + 1) / 2;
    if (list.entries[middle].base <= address) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  return low;
}

EFI_STATUS MtrrRangeListLay(MtrrRangeList* list, UINT64 base, UINT64 length, UINT32 type) {
  if (list == nullptr || list->count == 0 || length == 0) return EFI_INVALID_PARAMETER;
  const UINT64 listEnd = MtrrRangeEnd(list->entries[list->count - 1]);
  if (base >= listEnd || length > listEnd - base) return EFI_INVALID_PARAMETER;
  const UINT64 end = base + length;

  const UINT32 first = MtrrRangeListFind(*list, base);
  const UINT32 last = MtrrRangeListFind(*list, end - 1);
  // Head and tail are copied here because the shift below can overwrite their slots.
  const MtrrRange head = list->entries[first];
  const MtrrRange tail = list->entries[last];
  if (first == last && head.type == type) return EFI_ALREADY_STARTED;

  // Entries [low, high] are replaced by an optional head part, the new entry and an
  // optional tail part. A neighbour of the same type is absorbed into the new entry so
  // the list stays canonical.
  UINT32 low = first;
  UINT32 high = last;
  UINT64 newBase = base;
  UINT64 newEnd = end;
  bool keepHead = false;
  bool keepTail = false;
  if (base > head.base) {
    if (head.type == type) {
      newBase = head.base;
    } else {
      keepHead = true;
    }
  } else if (low > 0 && list->entries[low - 1].type == type) {
    --low;
    newBase = list->entries[low].base;
  }
  if (end < MtrrRangeEnd(tail)) {
    if (tail.type == type) {
      newEnd = MtrrRangeEnd(tail);
    } else {
      keepTail = true;
    }
  } else if (high + 1 < list->count && list->entries[high + 1].type == type) {
    ++high;
    newEnd = MtrrRangeEnd(list->entries[high]);
  }

  // Example: laying [10,15) WB over [0,10) WB, [10,20) UC, [20,30) WB merges entry 0 (low becomes
  // 0) and keeps a UC tail, so added is 2, removed is 2 and the count stays 3.
  const UINT32 added = 1 + (keepHead ? 1 : 0) + (keepTail ? 1 : 0);
  const UINT32 removed = high - low + 1;
  const UINT32 newCount = list->count - removed + added;
  // Checked before any write, so a list that would overflow is left exactly as it was.
  if (newCount > list->capacity) return EFI_OUT_OF_RESOURCES;

  // Move the entries after `high` to their new place.
  const UINT32 from = high + 1;
  const UINT32 to = low + added;
  const UINT32 moving = list->count - from;
  // When the list grows, copying from the back keeps overlapping source entries from being
  // overwritten before they move.
  if (to > from) {
    for (UINT32 i = moving; i-- > 0;) list->entries[to + i] = list->entries[from + i];
  } else if (to < from) {
    for (UINT32 i = 0; i < moving; ++i) list->entries[to + i] = list->entries[from + i];
  }

  UINT32 at = low;
  if (keepHead) list->entries[at++] = {head.base, base - head.base, head.type};
  list->entries[at++] = {newBase, newEnd - newBase, type};
  if (keepTail) list->entries[at++] = {end, MtrrRangeEnd(tail) - end, tail.type};
  list->count = newCount;
  return EFI_SUCCESS;
}
