// Driver-wide state of PlatformServices: zero at load, written by the initialisation
// registrations and the start-up routine, read by the handlers.
#pragma once

#include "support/uefi/uefi.h"

inline constexpr UINTN kMaxProcessors = 8;
inline constexpr UINTN kCacheLevels = 3;  // L1, L2, L3

struct PlatformServicesState {
  void* s3SaveState;          // EFI_S3_SAVE_STATE_PROTOCOL, located during initialisation; may be null
  DXE_SERVICES* dxeServices;  // from the configuration table; may be null
  UINT8* platformNvsArea;     // the platform's ACPI NVS area; null until the snapshot finds it
  EFI_EVENT endOfDxeEvent;    // the S3 script event
  UINT8 s3ScriptDone;         // 1 once the end-of-DXE script entries are recorded
  UINT16 cacheHandles[kMaxProcessors][kCacheLevels];  // SMBIOS handles of the type 7 records, or 0xFFFF
};

extern PlatformServicesState gPlatformServices;
