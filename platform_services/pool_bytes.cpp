/*
 * Grows and frees the pool byte buffer. Each append resizes the block to exactly the new size, and
 * any failure leaves the buffer's pointer and size as they were.
 */
#include "platform_services/pool_bytes.h"

#include "support/frame/driver_frame.h"
#include "support/lib/mem.h"
#include "support/lib/pool.h"

EFI_STATUS PoolBytesAppend(PoolBytes* buffer, const void* bytes, UINTN count) {
  if (count == 0) return EFI_SUCCESS;
  // Rejects a total that would wrap UINTN before anything is allocated or resized.
  if (buffer->size > ~static_cast<UINTN>(0) - count) return EFI_OUT_OF_RESOURCES;
  const UINTN newSize = buffer->size + count;
  UINT8* grown = buffer->data == nullptr ? static_cast<UINT8*>(PoolAllocZeroed(newSize))
                                         : static_cast<UINT8*>(PoolResize(buffer->size, newSize, buffer->data));
  if (grown == nullptr) return EFI_OUT_OF_RESOURCES;
  // With null bytes the new tail keeps whatever the allocator returned. Example: size 10 and count
  // 6 give a 16-byte block, with the new bytes at offset 10.
  if (bytes != nullptr) MemMove(grown + buffer->size, bytes, count);
  buffer->data = grown;
  buffer->size = newSize;
  return EFI_SUCCESS;
}

void PoolBytesFree(PoolBytes* buffer) {
  if (buffer->data != nullptr) gBS->FreePool(buffer->data);  // our own block; status not examined
  buffer->data = nullptr;
  buffer->size = 0;
}
