/*
 * Holds trusted handles in one pool array that is searched linearly and grown by kGrowBy slots
 * each time it fills.
 */
#include "image_auth_policy/trusted_fv_list.h"

#include "support/frame/driver_frame.h"
#include "support/lib/pool.h"

namespace {

constexpr UINTN kGrowBy = 10;

EFI_HANDLE* gHandles = nullptr;
UINTN gCount = 0;
UINTN gCapacity = 0;

}  // namespace

bool TrustedFvListContains(EFI_HANDLE handle) {
  for (UINTN i = 0; i < gCount; ++i)
    if (gHandles[i] == handle) return true;
  return false;
}

bool TrustedFvListAppend(EFI_HANDLE handle) {
  if (gCount == gCapacity) {
    // Passes both the old and the new size, in bytes. Growing from 10 to 20 handles asks for 20 *
    // sizeof(EFI_HANDLE). If that fails, the old array and count stay as they were.
    void* grown = PoolResize(gCapacity * sizeof(EFI_HANDLE), (gCapacity + kGrowBy) * sizeof(EFI_HANDLE), gHandles);
    if (grown == nullptr) return false;
    gHandles = static_cast<EFI_HANDLE*>(grown);
    gCapacity += kGrowBy;
  }
  gHandles[gCount++] = handle;
  return true;
}

void TrustedFvListReset() {
  // Releases through gBS->FreePool and then zeroes the state, so the next append starts a fresh
  // array.
  if (gHandles != nullptr) gBS->FreePool(gHandles);
  gHandles = nullptr;
  gCount = 0;
  gCapacity = 0;
}
