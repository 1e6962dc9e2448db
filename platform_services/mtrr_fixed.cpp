/*
 * Reads and writes fixed-range type bytes: each region in kMtrrFixedRegions has eight units of
 * region.unit bytes, one byte per unit in its 64-bit register.
 */
#include "platform_services/mtrr_fixed.h"

namespace {

constexpr UINT64 kEveryByte = 0x0101010101010101ULL;

}  // namespace

EFI_STATUS MtrrSetFixedRange(UINT64 (&fixed)[kMtrrFixedRegisterCount], UINT64 base, UINT64 end, UINT32 type) {
  if (base >= end || end > kMtrrFixedRangeEnd) return EFI_INVALID_PARAMETER;
  // All masks are built before any register changes, so an EFI_UNSUPPORTED return leaves `fixed`
  // as it was.
  UINT64 masks[kMtrrFixedRegisterCount] = {};
  for (UINT32 k = 0; k < kMtrrFixedRegisterCount; ++k) {
    const MtrrFixedRegion& region = kMtrrFixedRegions[k];
    const UINT64 regionEnd = region.start + 8ULL * region.unit;
    const UINT64 low = base > region.start ? base : region.start;
    const UINT64 high = end < regionEnd ? end : regionEnd;
    if (low >= high) continue;
    if ((low - region.start) % region.unit != 0 || (high - region.start) % region.unit != 0) {
      return EFI_UNSUPPORTED;
    }
    for (UINT64 b = (low - region.start) / region.unit; b < (high - region.start) / region.unit; ++b) {
      masks[k] |= 0xFFULL << (8 * b);
    }
  }
  // Multiplying by a byte of ones copies type into all eight bytes; the masks then pick the units
  // in range.
  const UINT64 pattern = kEveryByte * type;
  for (UINT32 k = 0; k < kMtrrFixedRegisterCount; ++k) {
    fixed[k] = (fixed[k] & ~masks[k]) | (pattern & masks[k]);
  }
  return EFI_SUCCESS;
}

UINT32 MtrrFixedTypeAt(const UINT64 (&fixed)[kMtrrFixedRegisterCount], UINT64 address) {
  for (UINT32 k = 0; k < kMtrrFixedRegisterCount; ++k) {
    const MtrrFixedRegion& region = kMtrrFixedRegions[k];
    if (address < region.start || address >= region.start + 8ULL * region.unit) continue;
    // The unit index (address - start) / unit selects the byte, with unit 0 in the low byte.
    return static_cast<UINT32>((fixed[k] >> (8 * ((address - region.start) / region.unit))) & 0xFF);
  }
  return MtrrUncacheable;
}
