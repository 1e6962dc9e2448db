// EFI_MP_SERVICES_PROTOCOL (PI specification volume 2, section 13.4). Field order is the
// ABI; only StartupAllAPs is called by the drivers.
#pragma once

#include "support/uefi/guid.h"
#include "support/uefi/status.h"
#include "support/uefi/tables.h"

// Members the drivers never call are kept as untyped pointer slots, so StartupAllAPs and WhoAmI
// stay at the offsets where the provider fills them in.
inline constexpr EFI_GUID kMpServicesProtocolGuid = "3FDDA605-A76E-4F46-AD29-12F4531B3D08"_guid;

using EFI_AP_PROCEDURE = VOID(EFIAPI*)(VOID* ProcedureArgument);

struct EFI_MP_SERVICES_PROTOCOL {
  EFI_STATUS(EFIAPI* GetNumberOfProcessors)
  (EFI_MP_SERVICES_PROTOCOL* This, UINTN* NumberOfProcessors, UINTN* NumberOfEnabledProcessors);
  VOID* GetProcessorInfo;
  EFI_STATUS(EFIAPI* StartupAllAPs)
  (EFI_MP_SERVICES_PROTOCOL* This, EFI_AP_PROCEDURE Procedure, BOOLEAN SingleThread, EFI_EVENT WaitEvent,
   UINTN TimeoutInMicroSeconds, VOID* ProcedureArgument, UINTN** FailedCpuList);
  VOID* StartupThisAP;
  VOID* SwitchBSP;
  VOID* EnableDisableAP;
  EFI_STATUS(EFIAPI* WhoAmI)(EFI_MP_SERVICES_PROTOCOL* This, UINTN* ProcessorNumber);
};
// Seven members of 8 bytes each give 56; adding, dropping or widening a member before WhoAmI fails
// the build here rather than calling the wrong slot.
static_assert(sizeof(EFI_MP_SERVICES_PROTOCOL) == 56);
