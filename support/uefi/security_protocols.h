// The architectural security services the DXE core consults before an image may run
// (PI specification: EFI_SECURITY_ARCH_PROTOCOL, EFI_SECURITY2_ARCH_PROTOCOL) and the PI
// deferred image load protocol.
#pragma once

#include "support/uefi/device_path.h"
#include "support/uefi/guid.h"
#include "support/uefi/status.h"

inline constexpr EFI_GUID kSecurityArchProtocolGuid = "A46423E3-4617-49F1-B9FF-D1BFA9115839"_guid;
inline constexpr EFI_GUID kSecurity2ArchProtocolGuid = "94AB2F58-1438-4EF1-9152-18941A3A0E68"_guid;
inline constexpr EFI_GUID kDeferredImageLoadProtocolGuid = "15853D7C-3DDF-43E0-A1CB-EBF85B8F872C"_guid;

struct EFI_SECURITY_ARCH_PROTOCOL {
  EFI_STATUS(EFIAPI* FileAuthenticationState)
  (const EFI_SECURITY_ARCH_PROTOCOL* This, UINT32 AuthenticationStatus, const EFI_DEVICE_PATH_PROTOCOL* File);
};

struct EFI_SECURITY2_ARCH_PROTOCOL {
  EFI_STATUS(EFIAPI* FileAuthentication)
  (const EFI_SECURITY2_ARCH_PROTOCOL* This, const EFI_DEVICE_PATH_PROTOCOL* DevicePath, VOID* FileBuffer,
   UINTN FileSize, BOOLEAN BootPolicy);
};

struct EFI_DEFERRED_IMAGE_LOAD_PROTOCOL {
  EFI_STATUS(EFIAPI* GetImageInfo)
  (EFI_DEFERRED_IMAGE_LOAD_PROTOCOL* This, UINTN ImageIndex, EFI_DEVICE_PATH_PROTOCOL** ImageDevicePath, VOID** Image,
   UINTN* ImageSize, BOOLEAN* BootOption);
};
