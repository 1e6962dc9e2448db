// Busy waits on the ACPI power-management timer (24 bits, 3579545 Hz, I/O 0x1808).
// They do not touch the interrupt state.
#pragma once

#include "support/uefi/base.h"

inline constexpr UINT64 kPmTimerFrequency = 3579545;

// Waits until the counter has passed `ticks` ticks, in chunks of at most 0x400000 so
// that every target stays within half the counter's range.
void PmTimerWaitTicks(UINT32 ticks);

// Waits (microseconds x 3579545 / 1000000) ticks, truncated to 32 bits. Returns the argument.
UINT64 MicrosecondStall(UINT64 microseconds);
