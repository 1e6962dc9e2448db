/*
 * Keeps a growable list of image-authentication handlers, with those registered as
 * kAuthWithBufferLast in a block at its tail, and runs matching handlers in order. An entry runs
 * when its flags meet both the caller's mask and the kind chosen by whether a file buffer was
 * given; the first error stops the run.
 */
#include "image_auth_policy/auth_handlers.h"

#include "support/frame/driver_frame.h"
#include "support/lib/mem.h"
#include "support/lib/pool.h"

namespace {

struct AuthHandlerEntry {
  UINT32 Flags;
  AuthHandler Handler;
};

constexpr UINTN kGrowBy = 16;

AuthHandlerEntry* gEntries = nullptr;
UINTN gCount = 0;
UINTN gCapacity = 0;
UINTN gLastCount = 0;  // entries at the end registered with kAuthWithBufferLast

}  // namespace

EFI_STATUS RegisterAuthHandler(AuthHandler handler, UINT32 flags) {
  if (gCount == gCapacity) {
    void* grown =
        PoolResize(gCapacity * sizeof(AuthHandlerEntry), (gCapacity + kGrowBy) * sizeof(AuthHandlerEntry), gEntries);
    if (grown == nullptr) return EFI_OUT_OF_RESOURCES;
    gEntries = static_cast<AuthHandlerEntry*>(grown);
    gCapacity += kGrowBy;
  }
  UINTN slot = gCount;
  if ((flags & kAuthWithBufferLast) != 0) {
    ++gLastCount;
  } else {
    // Before every entry that must stay last.
    slot = gCount - gLastCount;
    // Example: with [A, L] and one last entry, slot is 1, L moves to 2 and the new entry takes 1.
    MemMove(&gEntries[slot + 1], &gEntries[slot], gLastCount * sizeof(AuthHandlerEntry));
  }
  gEntries[slot] = AuthHandlerEntry{flags, handler};
  ++gCount;
  return EFI_SUCCESS;
}

EFI_STATUS RunAuthHandlers(UINT32 mask, UINT32 authenticationStatus, const EFI_DEVICE_PATH_PROTOCOL* file,
                           VOID* fileBuffer, UINTN fileSize, BOOLEAN bootPolicy) {
  if (file == nullptr && fileBuffer == nullptr) return EFI_INVALID_PARAMETER;
  const UINT32 kind = fileBuffer != nullptr
                          ? (kAuthWithBufferFileAuthentication | kAuthWithBuffer | kAuthWithBufferLast)
                          : (kAuthWithoutBuffer | kAuthState);
  // The count and the array are read afresh after every call: a handler may register more.
  for (UINTN i = 0; i < gCount; ++i) {
    // The entry is copied first because a handler that registers more may move the array.
    const AuthHandlerEntry entry = gEntries[i];
    if ((mask & entry.Flags) == 0 || (entry.Flags & kind) == 0) continue;
    const EFI_STATUS status = entry.Handler(authenticationStatus, file, fileBuffer, fileSize, bootPolicy);
    if (EfiError(status)) return status;
  }
  return EFI_SUCCESS;
}

// Zeroing the counts along with the pointer lets the next registration grow from an empty array.
void AuthHandlersReset() {
  if (gEntries != nullptr) gBS->FreePool(gEntries);
  gEntries = nullptr;
  gCount = 0;
  gCapacity = 0;
  gLastCount = 0;
}
