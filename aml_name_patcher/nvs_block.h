// The platform information block: 33 bytes the operating system's ACPI code reads from
// ACPI NVS memory, filled from the 128-byte block the platform exposes at 0xFE410F00.
#pragma once

#include "support/uefi/base.h"

// The 128-byte input, copied out of MMIO before use. Offsets of the fields read here:
struct PlatformBlock {
  static constexpr UINT64 kAddress = 0xFE410F00;
  static constexpr UINTN kSize = 128;
  static constexpr UINT32 kSignature = 0x486D4524;  // "$EmH" in memory order
  static constexpr UINTN kSignatureOffset = 0;      // 4 bytes
  static constexpr UINTN kPackedOffset = 33;        // 13 packed entries, one byte each
  static constexpr UINTN kPackedCount = 13;
  static constexpr UINTN kFlagsOffset = 46;  // bits 0 and 1 are two flags
  static constexpr UINTN kPackedTailA = 47;  // one more packed entry
  static constexpr UINTN kPackedTailB = 48;  // and another

  UINT8 bytes[kSize];
};
static_assert(sizeof(PlatformBlock) == 128);

// The 33-byte output at the start of the reserved page. A packed entry of the platform
// block gives two bytes: its bits 0-1, then its bits 4-7 shifted down; bits 2-3 are
// dropped.
struct NvsBlock {
  static constexpr UINTN kSize = 33;
  static constexpr UINTN kValid = 0;   // 1 when the platform block was valid
  static constexpr UINTN kPacked = 1;  // 13 pairs from platform bytes 33-45
  static constexpr UINTN kFlag0 = 27;  // bit 0 of platform byte 46
  static constexpr UINTN kFlag1 = 28;  // bit 1 of platform byte 46
  static constexpr UINTN kTailA = 29;  // the pair from platform byte 47
  static constexpr UINTN kTailB = 31;  // the pair from platform byte 48

  UINT8 bytes[kSize];
};
static_assert(sizeof(NvsBlock) == 33);
static_assert(NvsBlock::kPacked + 2 * PlatformBlock::kPackedCount == NvsBlock::kFlag0);
static_assert(NvsBlock::kTailB + 2 == NvsBlock::kSize);

// True when the block starts with "$EmH" and its 128 bytes sum to 0 modulo 256.
bool PlatformBlockValid(const PlatformBlock& block);

// Fills all 33 bytes of `out`: the unpacked fields with byte 0 = 1 when `in` is valid,
// otherwise zeros throughout (byte 0 = 0 tells the operating system to ignore the rest).
void NvsBlockFill(const PlatformBlock& in, NvsBlock& out);
