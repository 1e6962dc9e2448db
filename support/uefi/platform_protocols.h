// Platform protocols and HOBs without a public name that PlatformServices uses, with
// the fields it reads. Their providers are other firmware drivers (in the simulator,
// sim/platform).
#pragma once

#include "support/uefi/tables.h"

// Installed when the boot reaches the phase in which consoles are up and the platform
// records are completed. No fields are read.
inline constexpr EFI_GUID kBootPhaseSignalProtocolGuid = "DBC9FD21-FAD8-45B0-9E78-27158867CC93"_guid;

// The graphics driver's version: the second function writes a UTF-16 version text for
// a language.
struct GRAPHICS_VERSION_PROTOCOL {
  EFI_STATUS(EFIAPI* Reserved)(GRAPHICS_VERSION_PROTOCOL* This);
  EFI_STATUS(EFIAPI* GetVersion)(GRAPHICS_VERSION_PROTOCOL* This, const CHAR8* Language, CHAR16** Version);
};
inline constexpr EFI_GUID kGraphicsVersionProtocolGuid = "651B7EBD-CE13-41D0-82E5-A063ABBE9BB6"_guid;

// Its first 8 bytes hold the address of the platform's ACPI NVS area.
struct PLATFORM_NVS_AREA_PROTOCOL {
  UINT8* Area;
};
inline constexpr EFI_GUID kPlatformNvsAreaProtocolGuid = "C77AE556-40A3-41C0-ACE6-71438C60F871"_guid;
// Bytes of the area the platform's ACPI code defines; the register snapshot address is
// at byte 2620.
inline constexpr UINTN kPlatformNvsAreaSize = 4096;

// SMBIOS structures prepared by the earlier phase, one per HOB, ready to add.
inline constexpr EFI_GUID kSmbiosRecordHobGuid = "798E722E-15B2-4E13-8AE9-6BA30FF7F167"_guid;
// Cache and processor descriptions for the SMBIOS type 7 and type 4 records.
inline constexpr EFI_GUID kCacheInfoHobGuid = "D805B74E-1460-4755-BB36-1E8C8AD678D7"_guid;
inline constexpr EFI_GUID kProcessorInfoHobGuid = "E6D73D92-FF56-4146-AFAC-1C18817D6871"_guid;
