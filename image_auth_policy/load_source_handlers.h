// The two handlers registered at start-up around VerifyImage: the load-source veto,
// which lets a platform service forbid images by their device path, and the measurement
// handler, which hands every non-firmware image (and, once per load, its disk) to the
// platform's measurement service.
#pragma once

#include "support/uefi/uefi.h"

EFI_STATUS VetoHandler(UINT32 authenticationStatus, const EFI_DEVICE_PATH_PROTOCOL* file, VOID* fileBuffer,
                       UINTN fileSize, BOOLEAN bootPolicy);
EFI_STATUS MeasureHandler(UINT32 authenticationStatus, const EFI_DEVICE_PATH_PROTOCOL* file, VOID* fileBuffer,
                          UINTN fileSize, BOOLEAN bootPolicy);

// The configuration value (boolean) that asks for the disk to be measured even without
// EFI_TCG_PROTOCOL.
inline constexpr UINTN kMeasureDiskAlwaysToken = 525;

// Forgets the cached protocol pointers (tests that link the driver code).
void LoadSourceHandlersReset();
