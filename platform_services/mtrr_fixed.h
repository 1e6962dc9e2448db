// The fixed-range part of a request: the type bytes of the registers covering the
// first MiB.
#pragma once

#include "platform_services/mtrr_types.h"
#include "support/uefi/status.h"

// Sets the type bytes for [base, end) (end at most 1 MiB) in `fixed`. Every register
// the range touches must see it start and end on one of its unit boundaries, else
// EFI_UNSUPPORTED and `fixed` is unchanged.
EFI_STATUS MtrrSetFixedRange(UINT64 (&fixed)[kMtrrFixedRegisterCount], UINT64 base, UINT64 end, UINT32 type);

// The type the fixed registers give `address` (below 1 MiB).
UINT32 MtrrFixedTypeAt(const UINT64 (&fixed)[kMtrrFixedRegisterCount], UINT64 address);
