// Platform protocols the image-security driver talks to besides the signature service:
// the policy-start signal that arms verification, the load-source veto service and the
// image measurement service. Slot 0 of the last two is not used by this firmware.
#pragma once

#include "support/uefi/device_path.h"
#include "support/uefi/guid.h"
#include "support/uefi/status.h"

inline constexpr EFI_GUID kPolicyStartProtocolGuid = "3AA83745-9454-4F7A-A7C0-90DBD02FAB8E"_guid;
inline constexpr EFI_GUID kLoadSourceVetoProtocolGuid = "38D65EC3-8F39-4660-B8A6-F36AA3925475"_guid;
inline constexpr EFI_GUID kImageMeasureProtocolGuid = "8C4C9A41-BF56-4627-9E0A-C8386D66115C"_guid;

struct LoadSourceVetoProtocol {
  VOID* Reserved;  // slot 0
  // Writes 1 to *Result when images from DevicePath must not run.
  EFI_STATUS(EFIAPI* CheckDevicePath)
  (LoadSourceVetoProtocol* This, const EFI_DEVICE_PATH_PROTOCOL* DevicePath, UINT32* Result);
};
static_assert(offsetof(LoadSourceVetoProtocol, CheckDevicePath) == 8);

struct ImageMeasureProtocol {
  EFI_STATUS(EFIAPI* MeasurePeImage)
  (UINTN Reserved, const VOID* ImageBuffer, UINTN ImageSize, UINT64 LinkAddress, UINT16 ImageType, UINTN Zero,
   const EFI_DEVICE_PATH_PROTOCOL* DevicePath);
  VOID* Unused;  // slot 1
  EFI_STATUS(EFIAPI* MeasureDisk)(const EFI_DEVICE_PATH_PROTOCOL* DevicePath);
};
static_assert(offsetof(ImageMeasureProtocol, MeasureDisk) == 16);
