// What the calculator needs to know about the processor: whether its range registers
// are usable, how many variable pairs it has and how wide its physical addresses are.
#pragma once

#include "support/uefi/base.h"

struct MtrrCpuInfo {
  bool usable;           // MTRR feature flag, fixed registers present and VCNT not 0
  bool fixedSupported;   // capability bit 8
  UINT32 variableCount;  // VCNT, at most the 32 pairs a settings block holds
  UINT32 addressWidth;   // physical address bits
  UINT64 validBitsMask;  // 2^width - 1
  UINT64 addressMask;    // validBitsMask with bits 11..0 cleared
};

// Physical address widths the calculator accepts; reported values outside are clamped
// so that 2^width stays representable and the first MiB is inside the space.
inline constexpr UINT32 kMtrrMinAddressWidth = 20;
inline constexpr UINT32 kMtrrMaxAddressWidth = 52;
inline constexpr UINT32 kMtrrDefaultAddressWidth = 36;

// Describes a processor from its raw facts: the CPUID leaf 1 MTRR flag, the capability
// register and the reported address width (clamped as above; VCNT capped at 32).
MtrrCpuInfo MtrrCpuInfoFrom(bool featureFlag, UINT64 capability, UINT32 addressWidth);

// Physical address width of the current processor: CPUID 0x80000008 EAX bits 7..0 when
// the largest extended leaf reaches it, else 36.
UINT32 MtrrAddressWidth();

// Reads CPUID leaf 1, the capability register (only when the feature flag is set) and
// the address width of the current processor.
MtrrCpuInfo MtrrQueryCpu();
