// Start-up routine of the PlatformServices image; its status becomes the image's status.
#pragma once

#include "support/uefi/uefi.h"

EFI_STATUS PlatformServicesStart(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable);
