// Start-up routine of the AcpiFixups image; its status becomes the image's status.
#pragma once

#include "support/uefi/s3_save_state.h"
#include "support/uefi/uefi.h"

// The S3 save-state service, located by the image's constructor and again by the
// resume-script handler while it is still missing; null when absent.
extern EFI_S3_SAVE_STATE_PROTOCOL* gS3SaveState;

// Allocates and publishes the platform NVS block, copies its start-up fields, registers
// the five events and installs the UART device paths. EFI_OUT_OF_RESOURCES, with
// nothing installed or registered, when the block cannot be had below 4 GiB.
EFI_STATUS AcpiFixupsStart(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable);
