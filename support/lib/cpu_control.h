// Processor-control primitives for cache and memory-type-range programming.
#pragma once

#include "support/uefi/base.h"

UINTN Cr0Read();
void Cr0Write(UINTN value);
UINTN Cr4Read();
void Cr4Write(UINTN value);
// Reloads CR3 with its own value, flushing non-global translations.
void Cr3Reload();
void CacheWritebackInvalidate();
// Sets CR0.CD (bit 30), clears CR0.NW (bit 29), then writes back and invalidates.
void CacheDisable();
// Writes back and invalidates, then clears CR0.CD and CR0.NW.
void CacheEnable();
// Executes CPUID for (leaf, sub-leaf); a null output pointer skips that register.
// Returns the leaf.
UINT32 CpuidLeaf(UINT32 leaf, UINT32* eax, UINT32* ebx, UINT32* ecx, UINT32* edx);
UINT32 CpuidSubLeaf(UINT32 leaf, UINT32 subleaf, UINT32* eax, UINT32* ebx, UINT32* ecx, UINT32* edx);

inline constexpr UINTN kCr0CacheDisable = 1ULL << 30;
inline constexpr UINTN kCr0NotWriteThrough = 1ULL << 29;
