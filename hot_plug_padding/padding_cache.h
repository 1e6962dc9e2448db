// PaddingCache: the values computed for each port, kept for the driver's life. Rows are
// written in turn at an 8-bit counter, so only rows 0-255 of the 384 are ever used and
// the 257th port written takes row 0 again; lookups scan all rows.
#pragma once

#include "hot_plug_padding/padding_values.h"

inline constexpr UINTN kPaddingCacheRows = 384;

struct PaddingCacheRow {
  UINT64 key;  // 0 marks a free row
  UINT8 busCount;
  UINT16 memorySizeMiB;
  UINT8 memoryAlignmentBits;
  UINT16 prefetchableSizeMiB;
  UINT8 prefetchableAlignmentBits;
  UINT8 ioSizeKiB;
};

// Frees every row and sets the next-row counter to 0.
void PaddingCacheClear();

// The first row whose key is non-zero and equal to `key`; false on a miss.
bool PaddingCacheLookup(UINT64 key, PortPaddingValues* values);

// Writes `key` and the values at the next-row counter, then advances it (255 wraps to 0).
void PaddingCacheStore(UINT64 key, const PortPaddingValues& values);

// Row `index` as stored, for tests and diagnostics.
const PaddingCacheRow& PaddingCacheRowAt(UINTN index);
