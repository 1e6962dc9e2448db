// A growing byte buffer in pool memory for records assembled piece by piece.
#pragma once

#include "support/uefi/status.h"

struct PoolBytes {
  UINT8* data;
  UINTN size;
};

// Appends `count` bytes (zeros when `bytes` is null). EFI_OUT_OF_RESOURCES leaves the
// buffer as it was.
EFI_STATUS PoolBytesAppend(PoolBytes* buffer, const void* bytes, UINTN count);
// Frees the data and empties the buffer.
void PoolBytesFree(PoolBytes* buffer);
