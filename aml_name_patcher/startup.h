// Start-up routine of the AmlNamePatcher image; its status becomes the image's status.
// It reserves a page of ACPI NVS memory below 4 GiB, points the DSDT integers EPNB (the
// page's address) and EPNL (33) at it and fills the 33-byte platform information block
// at its start from the platform block at 0xFE410F00.
#pragma once

#include "support/uefi/uefi.h"

EFI_STATUS AmlNamePatcherStart(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable);
