// EFI_ADAPTER_INFORMATION_PROTOCOL (UEFI specification 2.10, section 11.12). Blocks and
// type lists it returns are pool memory the caller frees. Field order is the ABI.
#pragma once

#include "support/uefi/guid.h"
#include "support/uefi/status.h"

inline constexpr EFI_GUID kAdapterInformationProtocolGuid = "E5DD1403-D622-C24E-8488-C71B17F5E802"_guid;

struct EFI_ADAPTER_INFORMATION_PROTOCOL {
  EFI_STATUS(EFIAPI* GetInformation)
  (EFI_ADAPTER_INFORMATION_PROTOCOL* This, const EFI_GUID* InformationType, VOID** InformationBlock,
   UINTN* InformationBlockSize);
  EFI_STATUS(EFIAPI* SetInformation)
  (EFI_ADAPTER_INFORMATION_PROTOCOL* This, const EFI_GUID* InformationType, const VOID* InformationBlock,
   UINTN InformationBlockSize);
  EFI_STATUS(EFIAPI* GetSupportedTypes)
  (EFI_ADAPTER_INFORMATION_PROTOCOL* This, EFI_GUID** InfoTypesBuffer, UINTN* InfoTypesBufferCount);
};
static_assert(sizeof(EFI_ADAPTER_INFORMATION_PROTOCOL) == 24);
