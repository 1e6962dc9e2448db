// Images that do not come from the platform firmware are refused until the end of DXE
// and listed for the boot manager through the deferred image load protocol. One let
// through after the end of DXE but before SMM ready-to-lock halts the platform there.
#pragma once

#include "support/uefi/security_protocols.h"
#include "support/uefi/uefi.h"

extern EFI_DEFERRED_IMAGE_LOAD_PROTOCOL gDeferredImageLoad;

// SUCCESS for a null path and after the end of DXE; before it ACCESS_DENIED, recording
// the path once.
EFI_STATUS DeferralCheck(const EFI_DEVICE_PATH_PROTOCOL* file, BOOLEAN bootPolicy);

// Bytes of a device path with its end node, or 0 when it is malformed: a node shorter
// than 4 bytes, a file-path node whose last character is not zero, an end node whose
// length is not 4, or a path longer than the largest device path.
UINTN DeferredPathSize(const EFI_DEVICE_PATH_PROTOCOL* path);

// The end-of-DXE event and the SMM ready-to-lock notification.
void DeferralEventsCreate();

// Forgets the list and both flags (tests that link the driver code).
void DeferredImagesReset();

// Which stage the check is in, for tests and the report.
bool DeferralEndOfDxeSeen();
bool DeferralLateImageSeen();
