// What an image's start-up registered, kept so that a start-up that fails can undo it
// before it returns: a DXE core unloads an image whose entry point returns an error, and
// an event, listener or pool block left behind would then point into freed memory.
#pragma once

#include "support/uefi/uefi.h"

// Records an event the start-up created (null is ignored).
void LedgerEvent(EFI_EVENT event);
// Closes `event` and forgets it: for handlers that close their own event.
void LedgerEventClose(EFI_EVENT event);
// Records a pool block the start-up handed to a registration (an event's context).
void LedgerPool(void* block);
// Undoes what was recorded, last first: closes every event still open and frees every
// recorded pool block. The ledger is empty afterwards.
void LedgerUndo();
// Forgets everything recorded (a start-up that succeeded keeps it all).
void LedgerClear();
