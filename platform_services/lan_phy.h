// The network PHY's revision: remembered in "PlatformFviSetupDataVar" so that the
// hardware is asked only once, read through the network controller at 0:31.6 otherwise.
#pragma once

#include "support/uefi/uefi.h"

inline constexpr EFI_GUID kPlatformFviSetupDataGuid = "F375CC65-6065-48F3-8370-6C6533741D3F"_guid;
inline constexpr UINTN kPlatformFviSetupDataSize = 9;

// Whether the board's hub, its configuration register and the function-5 register allow
// the PHY reading.
bool LanPhyReadable();

// The build number of the LAN PHY entry: the remembered revision, or on a first boot the
// revision read from the PHY (0 on failure), then remembered.
UINT16 LanPhyBuild();

// Reads the PHY revision through the controller. EFI_NOT_FOUND without the controller,
// EFI_DEVICE_ERROR or EFI_TIMEOUT when the controller or the PHY does not answer.
EFI_STATUS LanPhyRevisionRead(UINT16* revision);
