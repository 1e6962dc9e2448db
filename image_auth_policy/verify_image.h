// The authorization decision for one image presented with its file contents: by its
// origin and that origin's policy, the secure-boot state, and its Authenticode
// signatures and digests matched against "dbx" and "db". Refusals, and in audit mode
// every check, are recorded in the image execution information table.
#pragma once

#include "support/uefi/uefi.h"

// SUCCESS when the image may run; SECURITY_VIOLATION (origin policy 3) or ACCESS_DENIED
// when it is refused. In audit mode ("AuditMode" 1) always SUCCESS, with the records.
EFI_STATUS VerifyImage(UINT32 authenticationStatus, const EFI_DEVICE_PATH_PROTOCOL* file, VOID* fileBuffer,
                       UINTN fileSize, BOOLEAN bootPolicy);

// The policy code that applies to an origin under the current policy record.
UINT8 PolicyForOrigin(UINT32 origin);
