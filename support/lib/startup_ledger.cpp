/*
 * Keeps up to 24 events and 4 pool blocks in fixed arrays; records past capacity are dropped
 * silently, and LedgerUndo closes events before it frees blocks.
 */
#include "support/lib/startup_ledger.h"

#include "support/frame/driver_frame.h"

namespace {

constexpr UINTN kMaxEvents = 24;
constexpr UINTN kMaxPool = 4;

// Zero at load: no constructor runs.
EFI_EVENT gEvents[kMaxEvents];
UINTN gEventCount;
void* gPool[kMaxPool];
UINTN gPoolCount;

}  // namespace

void LedgerEvent(EFI_EVENT event) {
  if (event == nullptr || gEventCount == kMaxEvents) return;
  gEvents[gEventCount++] = event;
}

void LedgerEventClose(EFI_EVENT event) {
  for (UINTN i = 0; i < gEventCount; ++i)
    if (gEvents[i] == event) gEvents[i] = nullptr;
  (void)gBS->CloseEvent(event);
}

void LedgerPool(void* block) {
  if (block == nullptr || gPoolCount == kMaxPool) return;
  gPool[gPoolCount++] = block;
}

void LedgerUndo() {
  while (gEventCount > 0) {
    EFI_EVENT event = gEvents[--gEventCount];
    if (event != nullptr) (void)gBS->CloseEvent(event);
  }
  while (gPoolCount > 0) (void)gBS->FreePool(gPool[--gPoolCount]);
}

void LedgerClear() {
  gEventCount = 0;
  gPoolCount = 0;
}
