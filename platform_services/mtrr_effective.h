// Decoding and encoding of variable range register pairs, and the effective memory map
// a set of variable registers gives.
#pragma once

#include "platform_services/mtrr_cpu.h"
#include "platform_services/mtrr_range_list.h"
#include "platform_services/mtrr_types.h"

// The range one valid variable pair covers: base = base field & mask field, length from
// the mask. EFI_UNSUPPORTED when the mask is not one run of ones from the top address
// bit down (such a pair covers no single range); EFI_INVALID_PARAMETER for a type
// outside MtrrMemoryType. The valid bit is not looked at.
EFI_STATUS MtrrDecodeVariable(const MtrrVariablePair& pair, const MtrrCpuInfo& cpu, MtrrRange* range);

// The pair for a naturally aligned power-of-two range: base register = (base within the
// address mask) | type, mask register = (address mask & -length) | valid.
MtrrVariablePair MtrrEncodeVariable(const MtrrRange& range, const MtrrCpuInfo& cpu);

// Fills `list` with the effective map of the settings' first VCNT variable pairs: one
// entry [0, 2^width) of the default type, then the valid pairs laid over it in three
// rounds, each in register order: write-back, then write-combining, write-through and
// write-protected, then uncacheable. A bad type (default or valid pair) gives
// EFI_INVALID_PARAMETER, a mask that is not a range EFI_UNSUPPORTED, a list that
// overflows EFI_OUT_OF_RESOURCES.
EFI_STATUS MtrrBuildEffectiveList(const MtrrSettings& settings, const MtrrCpuInfo& cpu, MtrrRange* storage,
                                  UINT32 capacity, MtrrRangeList* list);
