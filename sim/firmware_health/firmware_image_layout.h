// The firmware management records as a firmware management producer and a capsule
// update driver write them: the image descriptor (version 4) and the capsule result
// variable with its firmware management part, declared as C structures with natural
// alignment, so every offset follows from the declaration rather than from a constant.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/uefi/guid.h"
#include "support/uefi/tables.h"

namespace sim {

struct FirmwareImageDescriptor {
  std::uint8_t ImageIndex;
  EFI_GUID ImageTypeId;  // aligned as its first field: byte 4
  std::uint64_t ImageId;
  std::uint64_t ImageIdName;  // CHAR16*
  std::uint32_t Version;
  std::uint64_t VersionName;  // CHAR16*
  std::uint64_t Size;
  std::uint64_t AttributesSupported;
  std::uint64_t AttributesSetting;
  std::uint64_t Compatibilities;
  std::uint32_t LowestSupportedImageVersion;
  std::uint32_t LastAttemptVersion;
  std::uint32_t LastAttemptStatus;
  std::uint64_t HardwareInstance;
  std::uint64_t Dependencies;  // EFI_FIRMWARE_IMAGE_DEP*
};
static_assert(offsetof(FirmwareImageDescriptor, ImageIndex) == 0);
static_assert(offsetof(FirmwareImageDescriptor, ImageTypeId) == 4);
static_assert(offsetof(FirmwareImageDescriptor, ImageId) == 24);
static_assert(offsetof(FirmwareImageDescriptor, ImageIdName) == 32);
static_assert(offsetof(FirmwareImageDescriptor, Version) == 40);
static_assert(offsetof(FirmwareImageDescriptor, VersionName) == 48);
static_assert(offsetof(FirmwareImageDescriptor, Size) == 56);
static_assert(offsetof(FirmwareImageDescriptor, AttributesSupported) == 64);
static_assert(offsetof(FirmwareImageDescriptor, AttributesSetting) == 72);
static_assert(offsetof(FirmwareImageDescriptor, Compatibilities) == 80);
static_assert(offsetof(FirmwareImageDescriptor, LowestSupportedImageVersion) == 88);
static_assert(offsetof(FirmwareImageDescriptor, LastAttemptVersion) == 92);
static_assert(offsetof(FirmwareImageDescriptor, LastAttemptStatus) == 96);
static_assert(offsetof(FirmwareImageDescriptor, HardwareInstance) == 104);
static_assert(offsetof(FirmwareImageDescriptor, Dependencies) == 112);
static_assert(sizeof(FirmwareImageDescriptor) == 120);
inline constexpr std::uint32_t kFirmwareImageDescriptorVersion = 4;

// A capsule report variable ("Capsule####"): the header, then the firmware management
// part (a file name and a device path may follow it).
struct CapsuleResultHeader {
  std::uint32_t VariableTotalSize;
  std::uint32_t Reserved;
  EFI_GUID CapsuleGuid;
  EFI_TIME CapsuleProcessed;
  std::uint64_t CapsuleStatus;  // EFI_STATUS
};
static_assert(offsetof(CapsuleResultHeader, VariableTotalSize) == 0);
static_assert(offsetof(CapsuleResultHeader, CapsuleGuid) == 8);
static_assert(offsetof(CapsuleResultHeader, CapsuleProcessed) == 24);
static_assert(offsetof(CapsuleResultHeader, CapsuleStatus) == 40);
static_assert(sizeof(CapsuleResultHeader) == 48);

struct CapsuleResultFmp {
  std::uint16_t Version;
  std::uint8_t PayloadIndex;
  std::uint8_t UpdateImageIndex;
  EFI_GUID UpdateImageTypeId;
};
static_assert(offsetof(CapsuleResultFmp, Version) == 0);
static_assert(offsetof(CapsuleResultFmp, PayloadIndex) == 2);
static_assert(offsetof(CapsuleResultFmp, UpdateImageIndex) == 3);
static_assert(offsetof(CapsuleResultFmp, UpdateImageTypeId) == 4);
static_assert(sizeof(CapsuleResultFmp) == 20);

// The firmware management part follows the header directly: at byte 48, 68 bytes in all.
inline constexpr std::size_t kCapsuleResultFmpOffset = sizeof(CapsuleResultHeader);
inline constexpr std::size_t kCapsuleResultFmpSize = kCapsuleResultFmpOffset + sizeof(CapsuleResultFmp);
static_assert(kCapsuleResultFmpSize == 68);

}  // namespace sim
