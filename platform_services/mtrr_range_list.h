// Memory range lists: entries sorted by base, contiguous and covering the whole address
// space, each with one memory type, in caller-owned storage of fixed capacity. Lists
// are kept canonical: two neighbouring entries never have the same type.
#pragma once

#include "support/uefi/status.h"

struct MtrrRange {
  UINT64 base;
  UINT64 length;
  UINT32 type;
};

struct MtrrRangeList {
  MtrrRange* entries;  // Owned by the caller; `capacity` entries long.
  UINT32 capacity;
  UINT32 count;
};

constexpr UINT64 MtrrRangeEnd(const MtrrRange& r) { return r.base + r.length; }

// Starts a list with the single entry [0, end) of `type` in `storage`.
EFI_STATUS MtrrRangeListInit(MtrrRangeList* list, MtrrRange* storage, UINT32 capacity, UINT64 end, UINT32 type);

// Index of the entry containing `address` (which must lie inside the list).
UINT32 MtrrRangeListFind(const MtrrRangeList& list, UINT64 address);

// Lays [base, base + length) of `type` over the list. EFI_ALREADY_STARTED when the range
// lies inside one entry that already has the type (the list is unchanged);
// EFI_OUT_OF_RESOURCES when the result would not fit (the list is unchanged);
// EFI_INVALID_PARAMETER for an empty range or one reaching past the list.
EFI_STATUS MtrrRangeListLay(MtrrRangeList* list, UINT64 base, UINT64 length, UINT32 type);
