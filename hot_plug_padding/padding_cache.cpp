/*
 * Keeps a fixed table of per-port padding values. PaddingCacheStore writes rows in turn at
 * gNextRow. PaddingCacheLookup scans every row from 0 and returns the first non-zero key that
 * matches. PaddingCacheClear zeroes both the rows and the counter.
 */
#include "hot_plug_padding/padding_cache.h"

#include "support/lib/mem.h"

namespace {

PaddingCacheRow gRows[kPaddingCacheRows];
UINT8 gNextRow;

}  // namespace

void PaddingCacheClear() {
  MemZero(gRows, sizeof gRows);
  gNextRow = 0;
}

bool PaddingCacheLookup(UINT64 key, PortPaddingValues* values) {
  for (const PaddingCacheRow& row : gRows) {
    // Zeroed rows have key 0, so key 0 is never found, even after it is stored.
    if (row.key == 0 || row.key != key) continue;
    values->busCount = row.busCount;
    values->ioSizeKiB = row.ioSizeKiB;
    values->memorySizeMiB = row.memorySizeMiB;
    values->memoryAlignmentBits = row.memoryAlignmentBits;
    values->prefetchableSizeMiB = row.prefetchableSizeMiB;
    values->prefetchableAlignmentBits = row.prefetchableAlignmentBits;
    return true;
  }
  return false;
}

void PaddingCacheStore(UINT64 key, const PortPaddingValues& values) {
  PaddingCacheRow& row = gRows[gNextRow];
  row.key = key;
  row.busCount = values.busCount;
  row.memorySizeMiB = values.memorySizeMiB;
  row.memoryAlignmentBits = values.memoryAlignmentBits;
  row.prefetchableSizeMiB = values.prefetchableSizeMiB;
  row.prefetchableAlignmentBits = values.prefetchableAlignmentBits;
  row.ioSizeKiB = values.ioSizeKiB;
  // Wraps 255 to 0, so rows 256 and up stay unused and the 257th store overwrites row 0.
  gNextRow = static_cast<UINT8>(gNextRow + 1);
}

const PaddingCacheRow& PaddingCacheRowAt(UINTN index) { return gRows[index]; }
