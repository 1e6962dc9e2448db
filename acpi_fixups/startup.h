// Start-up routine of the AcpiFixups image; its status becomes the image's status.
#pragma once

#include "support/uefi/uefi.h"

// The S3 save-state protocol, located by the image's constructor; null when absent.
extern void* gS3SaveState;

EFI_STATUS AcpiFixupsStart(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable);
