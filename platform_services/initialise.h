// The driver's own constructor step: the registrations made before the start-up routine.
#pragma once

#include "support/uefi/uefi.h"

// Locates the S3 save-state protocol, registers the firmware-version handlers, adds the
// SMBIOS structures handed over in HOBs, joins the virtual-address-change group,
// registers the health handlers and finds the DXE services table.
void PlatformServicesInitialise(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable);

// Adds every SMBIOS structure carried in a ready-made record HOB (results not checked).
void SmbiosRecordHobsAdd();
