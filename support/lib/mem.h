// Memory and processor primitives shared by every deliverable.
#pragma once

#include "support/uefi/base.h"

void* MemFill8(void* buffer, UINTN length, UINT8 value);
void* MemFill32(void* buffer, UINTN count, UINT32 value);
void* MemFill64(void* buffer, UINTN count, UINT64 value);
// Clears length/8 eight-byte words, then the remaining bytes.
void* MemZero(void* buffer, UINTN length);
// Overlap-safe copy: forward unless the destination overlaps the source's tail.
void* MemMove(void* destination, const void* source, UINTN length);
// 0 when equal, else the first differing byte of `first` minus that of `second`.
INT64 MemCompare(const void* first, const void* second, UINTN length);

void SpinPause();
void InterruptsOn();
void InterruptsOff();
UINT64 CpuFlagsRead();
