// The search for the fewest variable range registers that give every address of a
// memory range list its type over a given default type.
#pragma once

#include "platform_services/mtrr_range_list.h"

// The working storage of one calculation. A window of n vertices takes 32 bytes per
// vertex plus an n x n byte weight matrix, so 112 vertices fit.
inline constexpr UINTN kMtrrScratchSize = 16 * 1024;
inline constexpr UINTN kMtrrScratchBytesPerVertex = 32;

// Registers found by the search, in caller-owned storage.
struct MtrrResultList {
  MtrrRange* entries;  // `capacity` entries; each is a naturally aligned power-of-two range
  UINT32 capacity;
  UINT32 count;
};

struct MtrrScratchUse {
  UINTN peak;    // most scratch bytes one window used
  UINTN needed;  // bytes the first window that did not fit would have needed, else 0
};

// Finds a cheapest register set for `list` (canonical, covering [0, 2^addressWidth))
// over `defaultType`. Addresses are walked from 0: naturally aligned blocks that fit in
// one range are taken greedily (the alignment limit is 2^(addressWidth - 1)); where a
// range is not used up that way, a window over the following ranges whose types can
// share one covering register is solved with a shortest-path search over its
// power-of-two pieces. Results with the default type are not emitted.
//
// EFI_OUT_OF_RESOURCES when more than `results->capacity` registers are needed;
// EFI_BUFFER_TOO_SMALL when a window does not fit in the scratch area (`use->needed`
// says how much it needed); EFI_INVALID_PARAMETER for a list that does not cover the
// space, a bad width or a scratch area not aligned to 8 bytes.
EFI_STATUS MtrrCheapestSet(const MtrrRangeList& list, UINT32 defaultType, UINT32 addressWidth, UINT8* scratch,
                           UINTN scratchSize, MtrrResultList* results, MtrrScratchUse* use);
