// Where an image comes from, judged from its device path: the first node that has a row
// in the classifier table decides, by asking the protocols installed on the path.
#pragma once

#include "support/uefi/uefi.h"

enum ImageOrigin : UINT32 {
  OriginUnknown = 0,
  OriginFirmware = 1,   // trusted firmware volume, embedded option ROM, built-in load-file path
  OriginOptionRom = 2,  // PCI option ROM
  OriginRemovable = 3,  // removable block media or a network path
  OriginFixed = 4,      // fixed block media
};

// The vendor media node that marks images served by the platform's own load-file
// service.
inline constexpr EFI_GUID kFirmwareLoadFileVendorGuid = "5023B95C-DB26-429B-A648-BD47664C8012"_guid;

// OriginUnknown for a null or malformed path and for a path no node of which has a row.
ImageOrigin ClassifyImageOrigin(const EFI_DEVICE_PATH_PROTOCOL* devicePath);
