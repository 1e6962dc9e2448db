// Device path node header and node type codes (UEFI specification, chapter 10).
#pragma once

#include "support/uefi/base.h"

struct EFI_DEVICE_PATH_PROTOCOL {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length[2];  // little-endian node length including this header
};
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4);

inline constexpr UINT8 HARDWARE_DEVICE_PATH = 0x01;
inline constexpr UINT8 ACPI_DEVICE_PATH = 0x02;
inline constexpr UINT8 MESSAGING_DEVICE_PATH = 0x03;
inline constexpr UINT8 MEDIA_DEVICE_PATH = 0x04;
inline constexpr UINT8 BBS_DEVICE_PATH = 0x05;
inline constexpr UINT8 END_DEVICE_PATH_TYPE = 0x7F;
inline constexpr UINT8 END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xFF;
inline constexpr UINT8 END_INSTANCE_DEVICE_PATH_SUBTYPE = 0x01;

// The length is kept as two bytes so the header has no alignment needs; e.g. Length {0x14, 0x00}
// gives 20, the size of a firmware-file node.
constexpr UINT16 DevicePathNodeLength(const EFI_DEVICE_PATH_PROTOCOL* n) {
  return static_cast<UINT16>(n->Length[0] | (n->Length[1] << 8));
}
// Only the end-of-entire-path node matches; an end-of-instance node (sub-type 0x01) returns false,
// so a walk goes on into the next instance.
constexpr bool IsDevicePathEnd(const EFI_DEVICE_PATH_PROTOCOL* n) {
  return n->Type == END_DEVICE_PATH_TYPE && n->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}
