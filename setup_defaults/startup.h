// Start-up routine of the SetupDefaults image; its status becomes the image's status.
#pragma once

#include "support/uefi/uefi.h"

EFI_STATUS SetupDefaultsStart(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable);
