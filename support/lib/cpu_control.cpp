/*
 * Thin wrappers over the hw layer for control registers, cache flushes and CPUID, plus two
 * sequences that order the CR0 cache bits against a write-back-and-invalidate.
 */
#include "support/lib/cpu_control.h"

#include "support/hw/hw.h"

UINTN Cr0Read() { return hw::Cr0Read(); }
void Cr0Write(UINTN value) { hw::Cr0Write(value); }
UINTN Cr4Read() { return hw::Cr4Read(); }
void Cr4Write(UINTN value) { hw::Cr4Write(value); }
void Cr3Reload() { hw::Cr3Write(hw::Cr3Read()); }
void CacheWritebackInvalidate() { hw::Wbinvd(); }

void CacheDisable() {
  // CD is set in CR0 before wbinvd runs, so no new lines are filled once the caches have been
  // emptied.
  hw::Cr0Write((hw::Cr0Read() | kCr0CacheDisable) & ~kCr0NotWriteThrough);
  hw::Wbinvd();
}

void CacheEnable() {
  // The flush comes before caching is turned back on.
  hw::Wbinvd();
  hw::Cr0Write(hw::Cr0Read() & ~(kCr0CacheDisable | kCr0NotWriteThrough));
}

UINT32 CpuidSubLeaf(UINT32 leaf, UINT32 subleaf, UINT32* eax, UINT32* ebx, UINT32* ecx, UINT32* edx) {
  const hw::CpuidResult r = hw::Cpuid(leaf, subleaf);
  if (eax) *eax = r.eax;
  if (ebx) *ebx = r.ebx;
  if (ecx) *ecx = r.ecx;
  if (edx) *edx = r.edx;
  // The result is the leaf as passed, not any CPUID output.
  return leaf;
}

UINT32 CpuidLeaf(UINT32 leaf, UINT32* eax, UINT32* ebx, UINT32* ecx, UINT32* edx) {
  return CpuidSubLeaf(leaf, 0, eax, ebx, ecx, edx);
}
