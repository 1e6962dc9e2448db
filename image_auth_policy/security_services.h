// The two architectural security services and the arming of verification. Both
// services run the handler chain; FileAuthentication first runs the deferral check for
// images with a buffer that do not come from the platform firmware.
#pragma once

#include "support/uefi/security_protocols.h"
#include "support/uefi/uefi.h"

extern EFI_SECURITY_ARCH_PROTOCOL gSecurityArch;
extern EFI_SECURITY2_ARCH_PROTOCOL gSecurity2Arch;

// The arming notification (on installations of the policy-start protocol): reads the
// policy record and "SecureBoot", finds the signature service and adds VerifyImage to the
// chain. Each installation arms again.
void EFIAPI ArmVerification(EFI_EVENT event, VOID* context);

// VerifyImage in the handler form the chain calls.
EFI_STATUS VerifyImageHandler(UINT32 authenticationStatus, const EFI_DEVICE_PATH_PROTOCOL* file, VOID* fileBuffer,
                              UINTN fileSize, BOOLEAN bootPolicy);
