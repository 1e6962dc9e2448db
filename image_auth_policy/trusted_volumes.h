// Which firmware volumes the platform vouches for: the descriptor records handed over
// from the earlier boot phase mark trusted volumes; a volume extracted from a trusted one
// is trusted too. Trusted volume handles are collected as volumes appear, until
// ready-to-boot, and the origin classifier consults that list.
#pragma once

#include "support/uefi/uefi.h"

inline constexpr EFI_GUID kFvDescriptorTableGuid = "00781CA1-5DE3-405F-ABB8-379C3C076984"_guid;

// Loads the descriptor records (configuration table first, else the HOB; from the HOB the
// object is also published as a configuration table).
void LoadFvDescriptors();

bool IsTrustedFv(EFI_HANDLE handle);

// The firmware-volume handle whose device path ends in a firmware-volume node of this
// name, or null.
EFI_HANDLE FindFvHandleByName(const EFI_GUID& name);

// The ready-to-boot event and the firmware-volume notification (once).
void TrustedVolumeTrackingStart();

// Forgets the descriptors and the tracking events (tests that link the driver code).
void TrustedVolumesReset();

// EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL: only GetPhysicalAddress and ParentHandle are used.
struct EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL {
  VOID* GetAttributes;
  VOID* SetAttributes;
  EFI_STATUS(EFIAPI* GetPhysicalAddress)(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL* This, UINT64* Address);
  VOID* GetBlockSize;
  VOID* Read;
  VOID* Write;
  VOID* EraseBlocks;
  EFI_HANDLE ParentHandle;
};
static_assert(offsetof(EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL, GetPhysicalAddress) == 16);
static_assert(offsetof(EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL, ParentHandle) == 56);

inline constexpr EFI_GUID kFirmwareVolumeBlock2ProtocolGuid = "8F644FA9-E850-4DB1-9CE2-0B44698E8DA4"_guid;
