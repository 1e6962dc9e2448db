/*
 * Gathers what the calculator needs about the processor. MtrrQueryCpu reads the CPUID feature flag
 * and reads the capability register only when that flag is set. It asks MtrrAddressWidth for the
 * width and passes all three to MtrrCpuInfoFrom, which clamps the values and derives the masks
 * without touching hardware.
 */
#include "platform_services/mtrr_cpu.h"

#include "platform_services/mtrr_types.h"
#include "support/hw/hw.h"
#include "support/lib/cpu_control.h"

namespace {

constexpr UINT32 kCpuidFeatures = 1;
constexpr UINT32 kCpuidFeatureMtrr = 1u << 12;  // EDX bit 12
constexpr UINT32 kCpuidExtendedMax = 0x80000000;
constexpr UINT32 kCpuidAddressSizes = 0x80000008;

}  // namespace

MtrrCpuInfo MtrrCpuInfoFrom(bool featureFlag, UINT64 capability, UINT32 addressWidth) {
  MtrrCpuInfo info{};
  UINT32 width = addressWidth;
  if (width < kMtrrMinAddressWidth) width = kMtrrMinAddressWidth;
  if (width > kMtrrMaxAddressWidth) width = kMtrrMaxAddressWidth;
  // The pair count is capped at kMtrrMaxVariable, and usable also needs fixed-range support.
  UINT32 count = static_cast<UINT32>(capability & kMtrrCapVariableCountMask);
  if (count > kMtrrMaxVariable) count = kMtrrMaxVariable;
  info.fixedSupported = (capability & kMtrrCapFixedSupported) != 0;
  info.variableCount = count;
  info.usable = featureFlag && info.fixedSupported && count != 0;
  info.addressWidth = width;
  info.validBitsMask = (1ULL << width) - 1;
  // Example: width 36 gives validBitsMask 0xFFFFFFFFF and, with bits 11..0 cleared, addressMask
  // 0xFFFFFF000.
  info.addressMask = info.validBitsMask & ~kMtrrPageMask;
  return info;
}

UINT32 MtrrAddressWidth() {
  UINT32 maxExtended = 0;
  CpuidLeaf(kCpuidExtendedMax, &maxExtended, nullptr, nullptr, nullptr);
  if (maxExtended < kCpuidAddressSizes) return kMtrrDefaultAddressWidth;
  UINT32 eax = 0;
  CpuidLeaf(kCpuidAddressSizes, &eax, nullptr, nullptr, nullptr);
  // Only the low byte of EAX is the width; it is not clamped here, since MtrrCpuInfoFrom does
  // that.
  return eax & 0xFF;
}

MtrrCpuInfo MtrrQueryCpu() {
  UINT32 edx = 0;
  CpuidLeaf(kCpuidFeatures, nullptr, nullptr, nullptr, &edx);
  const bool feature = (edx & kCpuidFeatureMtrr) != 0;
  // The capability register exists only on processors with the feature.
  const UINT64 capability = feature ? hw::MsrRead(kMsrMtrrCapability) : 0;
  return MtrrCpuInfoFrom(feature, capability, MtrrAddressWidth());
}
