// Where the driver's start-up joins the health table, boot health, MTRR reprogramming
// and measurement handlers to the firmware's events.
#pragma once

#include "support/uefi/uefi.h"

// Initialisation: registers the status-code listener (when the handler protocol is
// there) and, on a UEFI 2.0 or later system table, the health table's ready-to-boot
// handler.
void HealthInitRegistrations();

// Start-up: on a UEFI 2.0 or later system table, the MTRR reprogramming at ready-to-boot.
void MtrrStartupRegistration();

// Start-up: reads "SaSetup"; when DMA protection is off or a controller's security level
// is downgraded, hands a 2-byte context to the end-of-DXE measurement handler.
void SecurityContextRegistration();

// The virtual-address change of the hardware-error record buffer.
void EFIAPI HealthVirtualAddressChange(EFI_EVENT event, void* context);
