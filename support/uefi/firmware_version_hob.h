// FirmwareVersionHob: firmware version elements the earlier boot phase hands over for the
// health table. A GUID-extension HOB whose payload states a length L (16 bits at payload
// offset 2); when L > 27, the L - 27 bytes from payload offset 27 are 28-byte elements
// (component GUID, version, producer ID).
#pragma once

#include "support/uefi/guid.h"

inline constexpr EFI_GUID kFirmwareVersionHobGuid = "02700400-7D50-493B-8637-B6801EEEE305"_guid;

inline constexpr UINTN kVersionHobLength = 2;     // within the payload
inline constexpr UINTN kVersionHobElements = 27;  // within the payload
inline constexpr UINTN kVersionElementSize = 28;
