// EFI_CPU_ARCH_PROTOCOL (PI specification volume 2, section 12.3).
#pragma once

#include "support/uefi/tables.h"

// Each function takes the instance as This; the two UINT32 fields after the pointers are data, not
// entries.
struct EFI_CPU_ARCH_PROTOCOL {
  EFI_STATUS(EFIAPI* FlushDataCache)
  (EFI_CPU_ARCH_PROTOCOL* This, EFI_PHYSICAL_ADDRESS Start, UINT64 Length, UINT32 FlushType);
  EFI_STATUS(EFIAPI* EnableInterrupt)(EFI_CPU_ARCH_PROTOCOL* This);
  EFI_STATUS(EFIAPI* DisableInterrupt)(EFI_CPU_ARCH_PROTOCOL* This);
  EFI_STATUS(EFIAPI* GetInterruptState)(EFI_CPU_ARCH_PROTOCOL* This, BOOLEAN* State);
  EFI_STATUS(EFIAPI* Init)(EFI_CPU_ARCH_PROTOCOL* This, UINT32 InitType);
  EFI_STATUS(EFIAPI* RegisterInterruptHandler)(EFI_CPU_ARCH_PROTOCOL* This, INTN InterruptType, VOID* Handler);
  EFI_STATUS(EFIAPI* GetTimerValue)
  (EFI_CPU_ARCH_PROTOCOL* This, UINT32 TimerIndex, UINT64* TimerValue, UINT64* TimerPeriod);
  EFI_STATUS(EFIAPI* SetMemoryAttributes)
  (EFI_CPU_ARCH_PROTOCOL* This, EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length, UINT64 Attributes);
  UINT32 NumberOfTimers;
  UINT32 DmaBufferAlignment;
};
// Eight function pointers run from 0; SetMemoryAttributes is the eighth, at 7 × 8 = 56.
static_assert(offsetof(EFI_CPU_ARCH_PROTOCOL, SetMemoryAttributes) == 56);
// The two UINT32 fields fill 64 to 72 exactly, so no tail padding follows.
static_assert(sizeof(EFI_CPU_ARCH_PROTOCOL) == 72);

inline constexpr EFI_GUID kCpuArchProtocolGuid = "26BACCB1-6F42-11D4-BCE7-0080C73C8881"_guid;
