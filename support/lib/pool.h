// Pool allocation from boot-services data. Every block returned belongs to the caller,
// who releases it with the boot service FreePool. Failures give null.
#pragma once

#include "support/uefi/base.h"

void* PoolAlloc(UINTN size);
void* PoolAllocZeroed(UINTN size);
void* PoolDuplicate(UINTN size, const void* source);
// Allocates a zeroed block of newSize, copies min(oldSize, newSize) bytes and frees the
// old block. On failure returns null and leaves the old block untouched.
void* PoolResize(UINTN oldSize, UINTN newSize, void* oldBuffer);
