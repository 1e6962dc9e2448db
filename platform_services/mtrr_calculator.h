// The MTRR calculator: sets one address range to a memory type in a settings block or
// in the live registers, recomputing the variable registers as a cheapest set.
//
// Public interface for the rest of the driver:
//   MtrrQueryCpu (mtrr_cpu.h), MtrrReadAll / MtrrWriteAll (mtrr_registers.h),
//   MtrrBuildEffectiveList (mtrr_effective.h) and MtrrSetRangeInSettings below.
#pragma once

#include "platform_services/mtrr_cheapest.h"
#include "platform_services/mtrr_cpu.h"
#include "platform_services/mtrr_types.h"
#include "support/uefi/status.h"

// Capacity of the effective list a calculation works on: 32 registers give at most 65
// entries, plus one for the first MiB.
inline constexpr UINT32 kMtrrCalculatorListCapacity = 66;

// What a calculation used; optional for callers that want to watch the scratch area.
struct MtrrCalcReport {
  MtrrScratchUse scratch;
  bool variableChanged;  // the variable registers were recomputed
};

// Sets [base, base + length) to `type`. `settings` is the block to change, or null for
// the registers of the current processor (written under the write protocol, only
// when something changes).
//
// EFI_UNSUPPORTED: range registers not usable, range outside the address width (an end
//   exactly at 2^width is allowed), or not expressible (base or length not a multiple
//   of 4 KiB, or not on the unit boundaries of the fixed registers it touches).
// EFI_INVALID_PARAMETER: length 0, a type outside MtrrMemoryType, or a block holding a
//   bad type or a variable mask that is not a range.
// EFI_OUT_OF_RESOURCES: more variable registers needed than the processor has, or the
//   effective list overflows.
// EFI_BUFFER_TOO_SMALL: the 16 KiB scratch area does not hold a window of the search.
// On any error the block (or the registers) is unchanged. On success the enable (E)
// and fixed-enable (FE) bits of the default-type register are set.
EFI_STATUS MtrrSetRangeInSettings(MtrrSettings* settings, UINT64 base, UINT64 length, MtrrMemoryType type);

// The same on a block for a described processor instead of the current one; `report`
// may be null.
EFI_STATUS MtrrSetRangeInBlock(const MtrrCpuInfo& cpu, MtrrSettings* settings, UINT64 base, UINT64 length,
                               MtrrMemoryType type, MtrrCalcReport* report);
