// The resume-script entries PlatformServices records once at end of DXE: the power
// management register 0x1830 as it reads now with four bits cleared, and 0x0010 into
// the 16-bit register 0x1800.
#pragma once

#include "support/uefi/uefi.h"

inline constexpr UINT16 kS3ControlPort = 0x1830;
inline constexpr UINT32 kS3ControlClearMask = 0x24048;  // bits 3, 6, 14 and 17
inline constexpr UINT16 kS3StatusPort = 0x1800;
inline constexpr UINT16 kS3StatusValue = 0x0010;

// Start-up: creates the end-of-DXE event of the script entries (TPL_CALLBACK) and keeps
// its handle in the driver state.
void S3ScriptRegister();

// Notification on the end-of-DXE group: closes its own event and records both I/O write
// entries with the S3 save-state service, at most once. Nothing is written to the ports.
VOID EFIAPI S3ScriptEntries(EFI_EVENT event, VOID* context);
