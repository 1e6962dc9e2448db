/*
 * Wrappers over boot-services AllocatePool: zeroed allocation, duplication and resize each start
 * from PoolAlloc and then clear or copy with the mem routines.
 */
#include "support/lib/pool.h"

#include "support/frame/driver_frame.h"
#include "support/lib/mem.h"

void* PoolAlloc(UINTN size) {
  void* buffer = nullptr;
  if (EfiError(gBS->AllocatePool(EfiBootServicesData, size, &buffer))) return nullptr;
  return buffer;
}

void* PoolAllocZeroed(UINTN size) {
  void* buffer = PoolAlloc(size);
  if (buffer != nullptr && size != 0) MemZero(buffer, size);
  return buffer;
}

void* PoolDuplicate(UINTN size, const void* source) {
  void* buffer = PoolAlloc(size);
  if (buffer != nullptr && size != 0 && buffer != source) MemMove(buffer, source, size);
  return buffer;
}

void* PoolResize(UINTN oldSize, UINTN newSize, void* oldBuffer) {
  // The block is zeroed so that, when growing, the bytes past oldSize read as 0; with a null old
  // buffer the zeroed block is returned as is.
  void* block = PoolAllocZeroed(newSize);
  if (block == nullptr) return nullptr;
  if (oldBuffer == nullptr) return block;
  const UINTN count = oldSize < newSize ? oldSize : newSize;
  if (count != 0 && block != oldBuffer) MemMove(block, oldBuffer, count);
  gBS->FreePool(oldBuffer);  // the caller handed the old block over; its status is not examined
  return block;
}
