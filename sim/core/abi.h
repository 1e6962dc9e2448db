// The C-ABI entry points of the boot-services and DXE services tables. Each is an
// EFIAPI function that finds the living core, records its caller for ownership,
// refuses calls after ExitBootServices, checks the TPL limit of the service, traces
// the call and forwards it to the models.
#pragma once

#include "support/uefi/uefi.h"

namespace sim {

void FillBootServices(EFI_BOOT_SERVICES* table);
void FillDxeServices(DXE_SERVICES* table);

}  // namespace sim
