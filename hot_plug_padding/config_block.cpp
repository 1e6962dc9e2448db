/*
 * Finds a configuration block by GUID in a policy block table. It walks the blocks from the end of
 * the 36-byte table header, and each block's stated size gives the step to the next block. The
 * walk stops at the header's block count, or when the next block header would not fit inside the
 * table's total size.
 */
#include "hot_plug_padding/config_block.h"

#include "support/lib/mem.h"

namespace {

UINT16 ReadU16(const UINT8* p) { return static_cast<UINT16>(p[0] | (p[1] << 8)); }

}  // namespace

EFI_STATUS ConfigBlockFind(const void* table, const EFI_GUID& guid, void** block, UINTN* size) {
  if (block == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
  *block = nullptr;
  *size = 0;
  if (table == nullptr) return EFI_INVALID_PARAMETER;
  const auto* base = static_cast<const UINT8*>(table);
  const UINT32 totalSize = ReadU16(base + kConfigTableTotalSizeOffset);
  const UINT32 count = ReadU16(base + kConfigTableBlockCountOffset);
  // `offset` is the table header plus the sizes of the blocks already passed.
  UINT32 offset = kConfigTableHeaderSize;
  // Requiring offset + 24 <= totalSize also keeps totalSize - offset at 24 or more, so the clip
  // below cannot underflow.
  for (UINT32 visited = 0; visited < count && offset + kConfigBlockHeaderSize <= totalSize; ++visited) {
    const UINT8* candidate = base + offset;
    if (MemCompare(candidate + kConfigBlockGuidOffset, &guid, sizeof guid) == 0) {
      const UINT32 stated = ReadU16(candidate + kConfigBlockSizeOffset);
      *block = const_cast<UINT8*>(candidate);
      *size = stated < totalSize - offset ? stated : totalSize - offset;
      return EFI_SUCCESS;
    }
    // A block that states size 0 leaves the offset unchanged. The same block is then examined
    // again until the count runs out. A huge size moves the offset past totalSize and ends the
    // loop.
    offset += ReadU16(candidate + kConfigBlockSizeOffset);
  }
  return EFI_NOT_FOUND;
}
