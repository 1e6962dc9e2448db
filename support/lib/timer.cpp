/*
 * Busy-waits on the PM timer: PmTimerWaitTicks waits the remainder first, then whole 0x400000-tick
 * chunks, each polled by WaitChunk.
 */
#include "support/lib/timer.h"

#include "support/frame/driver_frame.h"
#include "support/hw/hw.h"

namespace {

inline constexpr UINT32 kChunk = 0x400000;

void WaitChunk(UINT32 ticks) {
  const UINT32 target = (hw::IoRead32(kPmTimerPort) & 0xFFFFFF) + ticks;
  while (((target - hw::IoRead32(kPmTimerPort)) & (1u << 23)) == 0) hw::Pause();
}

}  // namespace

void PmTimerWaitTicks(UINT32 ticks) {
  // Example: 0x900000 ticks waits 0x100000, then two full chunks.
  const UINT32 chunks = ticks >> 22;
  WaitChunk(ticks & (kChunk - 1));
  for (UINT32 i = 0; i < chunks; ++i) WaitChunk(kChunk);
}

UINT64 MicrosecondStall(UINT64 microseconds) {
  PmTimerWaitTicks(static_cast<UINT32>((microseconds * kPmTimerFrequency) / 1000000));
  return microseconds;
}
