// PI DXE services table (PI specification volume 2, chapter 9).
#pragma once

#include "support/uefi/tables.h"

enum EFI_GCD_MEMORY_TYPE : UINT32 {
  EfiGcdMemoryTypeNonExistent = 0,
  EfiGcdMemoryTypeReserved = 1,
  EfiGcdMemoryTypeSystemMemory = 2,
  EfiGcdMemoryTypeMemoryMappedIo = 3,
  EfiGcdMemoryTypePersistent = 4,
  EfiGcdMemoryTypeMoreReliable = 5,
  EfiGcdMemoryTypeUnaccepted = 6,
  EfiGcdMemoryTypeMaximum = 7,
};

// Four 8-byte fields fill 32 bytes; the 4-byte type at 32 is padded to 40 so the handles stay
// 8-aligned, giving 56.
struct EFI_GCD_MEMORY_SPACE_DESCRIPTOR {
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
  UINT64 Capabilities;
  UINT64 Attributes;
  EFI_GCD_MEMORY_TYPE GcdMemoryType;
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DeviceHandle;
};
static_assert(sizeof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR) == 56);

inline constexpr UINT64 DXE_SERVICES_SIGNATURE = 0x565245535f455844ULL;  // "DXE_SERV"

// Entries this system does not call are kept as untyped slots to preserve the layout.
struct DXE_SERVICES {
  EFI_TABLE_HEADER Hdr;
  VOID* AddMemorySpace;
  VOID* AllocateMemorySpace;
  VOID* FreeMemorySpace;
  VOID* RemoveMemorySpace;
  // Like every entry here it takes no This pointer; it fills *Descriptor for the region holding
  // BaseAddress.
  EFI_STATUS(EFIAPI* GetMemorySpaceDescriptor)
  (EFI_PHYSICAL_ADDRESS BaseAddress, EFI_GCD_MEMORY_SPACE_DESCRIPTOR* Descriptor);
  EFI_STATUS(EFIAPI* SetMemorySpaceAttributes)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length, UINT64 Attributes);
  VOID* GetMemorySpaceMap;
  VOID* AddIoSpace;
  VOID* AllocateIoSpace;
  VOID* FreeIoSpace;
  VOID* RemoveIoSpace;
  VOID* GetIoSpaceDescriptor;
  VOID* GetIoSpaceMap;
  VOID* Dispatch;
  VOID* Schedule;
  VOID* Trust;
  VOID* ProcessFirmwareVolume;
  VOID* SetMemorySpaceCapabilities;
};
// The header takes 24 bytes and four slots follow it, so the first typed entry sits at 24 + 4 × 8
// = 56.
static_assert(offsetof(DXE_SERVICES, GetMemorySpaceDescriptor) == 0x38);
// Eighteen 8-byte slots follow the header: 24 + 18 × 8 = 168; adding or dropping a slot shifts
// every entry after it.
static_assert(sizeof(DXE_SERVICES) == 0xA8);
