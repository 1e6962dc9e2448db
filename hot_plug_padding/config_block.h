// Configuration blocks in a policy interface's block table: a 36-byte table header
// followed by blocks, each naming itself with a GUID. Compiled into every image that reads
// a platform policy (HOT_PLUG_SHARED_SOURCES).
#pragma once

#include "support/uefi/uefi.h"

// Table header: total size of the table (header and blocks) and the number of blocks.
inline constexpr UINTN kConfigTableTotalSizeOffset = 2;
inline constexpr UINTN kConfigTableBlockCountOffset = 30;
inline constexpr UINTN kConfigTableHeaderSize = 36;

// Block header: the block's own size and its GUID.
inline constexpr UINTN kConfigBlockSizeOffset = 2;
inline constexpr UINTN kConfigBlockGuidOffset = 8;
inline constexpr UINTN kConfigBlockHeaderSize = 24;

// The first block named `guid` in `table`: EFI_SUCCESS with its address in *block and its
// size in *size, or EFI_NOT_FOUND with *block null and *size 0. Only blocks whose 24-byte
// header lies inside the table's total size are examined, and the size is the block's own
// clipped to what the table holds from its offset, so a block that states more than the
// table holds is read only as far as the table goes. EFI_INVALID_PARAMETER for a null
// table or output.
EFI_STATUS ConfigBlockFind(const void* table, const EFI_GUID& guid, void** block, UINTN* size);
