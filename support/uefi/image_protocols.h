// Protocols that describe a loaded driver image: EFI_LOADED_IMAGE_PROTOCOL (UEFI
// specification 2.10, section 9.1), EFI_DRIVER_BINDING_PROTOCOL (section 11.1) and the
// component-name protocols (sections 11.4 and 11.5).
#pragma once

#include "support/uefi/device_path.h"
#include "support/uefi/tables.h"

struct EFI_LOADED_IMAGE_PROTOCOL {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE* SystemTable;
  EFI_HANDLE DeviceHandle;
  EFI_DEVICE_PATH_PROTOCOL* FilePath;
  VOID* Reserved;
  UINT32 LoadOptionsSize;
  VOID* LoadOptions;
  VOID* ImageBase;
  UINT64 ImageSize;
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  EFI_STATUS(EFIAPI* Unload)(EFI_HANDLE ImageHandle);
};
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, FilePath) == 32);
static_assert(sizeof(EFI_LOADED_IMAGE_PROTOCOL) == 96);

struct EFI_DRIVER_BINDING_PROTOCOL {
  VOID* Supported;
  VOID* Start;
  VOID* Stop;
  UINT32 Version;
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DriverBindingHandle;
};
static_assert(offsetof(EFI_DRIVER_BINDING_PROTOCOL, Version) == 24);

// The same layout serves both component-name protocols; the first takes ISO 639-2
// language codes ("eng"), the second RFC 4646 ones ("en").
struct EFI_COMPONENT_NAME_PROTOCOL {
  EFI_STATUS(EFIAPI* GetDriverName)(EFI_COMPONENT_NAME_PROTOCOL* This, const CHAR8* Language, CHAR16** DriverName);
  EFI_STATUS(EFIAPI* GetControllerName)
  (EFI_COMPONENT_NAME_PROTOCOL* This, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle, const CHAR8* Language,
   CHAR16** ControllerName);
  const CHAR8* SupportedLanguages;
};
using EFI_COMPONENT_NAME2_PROTOCOL = EFI_COMPONENT_NAME_PROTOCOL;

// Media firmware-file device-path node (type 4, sub-type 6): the file's name GUID.
inline constexpr UINT8 MEDIA_PIWG_FW_FILE_DP = 0x06;
struct MEDIA_FW_VOL_FILEPATH_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID FvFileName;
};
static_assert(sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH) == 20);

inline constexpr EFI_GUID kDriverBindingProtocolGuid = "18A031AB-B443-4D1A-A5C0-0C09261E9F71"_guid;
inline constexpr EFI_GUID kComponentNameProtocolGuid = "107A772C-D5E1-11D4-9A46-0090273FC14D"_guid;
inline constexpr EFI_GUID kComponentName2ProtocolGuid = "6A7A5CFF-E8D9-4F70-BADA-75AB3025CE14"_guid;
inline constexpr EFI_GUID kPxeBaseCodeProtocolGuid = "03C4E603-AC28-11D3-9A2D-0090273FC14D"_guid;
