/*
 * Validates the platform block by signature and 8-bit checksum, then NvsBlockFill unpacks its
 * packed entries and two flag bits into the NVS block, zeroing everything first so an invalid
 * block leaves all 33 bytes 0.
 */
#include "aml_name_patcher/nvs_block.h"

#include "support/lib/mem.h"

namespace {

// Bits 0-1 and bits 4-7 of a packed entry, into two consecutive output bytes.
void Unpack(UINT8 packed, UINT8* out) {
  out[0] = packed & 0x03;
  // Bits 2-3 are dropped: 0x5D gives 1 then 5.
  out[1] = static_cast<UINT8>(packed >> 4);
}

}  // namespace

bool PlatformBlockValid(const PlatformBlock& block) {
  // Built byte by byte, so the comparison does not depend on host byte order.
  const UINT32 signature = static_cast<UINT32>(block.bytes[0]) | (static_cast<UINT32>(block.bytes[1]) << 8) |
                           (static_cast<UINT32>(block.bytes[2]) << 16) | (static_cast<UINT32>(block.bytes[3]) << 24);
  if (signature != PlatformBlock::kSignature) return false;
  UINT8 sum = 0;
  // The sum wraps in a UINT8, so a plain total of 0x100 counts as 0.
  for (UINT8 b : block.bytes) sum = static_cast<UINT8>(sum + b);
  return sum == 0;
}

void NvsBlockFill(const PlatformBlock& in, NvsBlock& out) {
  MemZero(out.bytes, NvsBlock::kSize);
  if (!PlatformBlockValid(in)) return;
  out.bytes[NvsBlock::kValid] = 1;
  // Entry k lands at bytes 1+2k and 2+2k, so entry 12 ends at byte 26, just before kFlag0.
  for (UINTN k = 0; k < PlatformBlock::kPackedCount; ++k)
    Unpack(in.bytes[PlatformBlock::kPackedOffset + k], &out.bytes[NvsBlock::kPacked + 2 * k]);
  const UINT8 flags = in.bytes[PlatformBlock::kFlagsOffset];
  out.bytes[NvsBlock::kFlag0] = flags & 0x01;
  out.bytes[NvsBlock::kFlag1] = (flags >> 1) & 0x01;
  Unpack(in.bytes[PlatformBlock::kPackedTailA], &out.bytes[NvsBlock::kTailA]);
  Unpack(in.bytes[PlatformBlock::kPackedTailB], &out.bytes[NvsBlock::kTailB]);
}
