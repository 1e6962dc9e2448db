// EFI_FIRMWARE_MANAGEMENT_PROTOCOL (UEFI specification 2.10, section 23.1) and the
// capsule report variables (section 8.5.6). Only GetImageInfo is called by the drivers;
// the other entries keep their ABI places.
#pragma once

#include "support/uefi/guid.h"
#include "support/uefi/status.h"
#include "support/uefi/tables.h"

inline constexpr EFI_GUID kFirmwareManagementProtocolGuid = "86C77A67-0B97-4633-A187-49104D0685C7"_guid;

// One image descriptor of version 4: 120 bytes.
inline constexpr UINTN kFmpDescriptorSize = 120;
inline constexpr UINTN kFmpDescriptorImageTypeId = 4;  // EFI_GUID, after the 1-byte image index
inline constexpr UINT32 kFmpDescriptorVersion = 4;

struct EFI_FIRMWARE_MANAGEMENT_PROTOCOL {
  EFI_STATUS(EFIAPI* GetImageInfo)
  (EFI_FIRMWARE_MANAGEMENT_PROTOCOL* This, UINTN* ImageInfoSize, VOID* ImageInfo, UINT32* DescriptorVersion,
   UINT8* DescriptorCount, UINTN* DescriptorSize, UINT32* PackageVersion, CHAR16** PackageVersionName);
  VOID* GetImage;
  VOID* SetImage;
  VOID* CheckImage;
  VOID* GetPackageInfo;
  VOID* SetPackageInfo;
};
static_assert(sizeof(EFI_FIRMWARE_MANAGEMENT_PROTOCOL) == 48);

// Capsule report variables "CapsuleLast" and "Capsule####" (vendor EFI_CAPSULE_REPORT_GUID).
inline constexpr EFI_GUID kCapsuleReportGuid = "39B68C46-F7FB-441B-B6EC-16B0F69821F3"_guid;
inline constexpr UINTN kCapsuleResultProcessed = 24;        // EFI_TIME, 16 bytes
inline constexpr UINTN kCapsuleResultStatus = 40;           // EFI_STATUS, 8 bytes
inline constexpr UINTN kCapsuleResultUpdateImageType = 52;  // EFI_GUID of the FMP result
inline constexpr UINTN kCapsuleResultFmpMinSize = 68;
