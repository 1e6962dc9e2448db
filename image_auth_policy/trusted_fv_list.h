// The firmware-volume handles whose images run as platform firmware. Grown ten handles at
// a time; only appended to.
#pragma once

#include "support/uefi/uefi.h"

bool TrustedFvListContains(EFI_HANDLE handle);

// Appends a handle; false when the list cannot grow (the handle is then not trusted).
bool TrustedFvListAppend(EFI_HANDLE handle);

// Frees the list (tests that link the driver code run many boots in one process).
void TrustedFvListReset();
