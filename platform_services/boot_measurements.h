// Measurements of weakened DMA protection into PCR 7 of the TPM: the end-of-DXE handler
// and the routine that logs one EV_EFI_ACTION event through the TPM 2.0 protocol, or
// the TPM 1.2 protocol when that fails.
#pragma once

#include "support/uefi/uefi.h"

inline constexpr UINTN kMeasureEventDataMax = 1024;
inline constexpr UINT32 kMeasurePcr = 7;

inline constexpr char kDmaProtectionDisabledEvent[] = "DMA Protection Disabled";
inline constexpr char kSecurityLevelDowngradedEvent[] = "Security Level is Downgraded to 0";

// Logs `text` (n bytes, no terminator) as an EV_EFI_ACTION event in PCR 7, hashing
// `data` (dataLength bytes).
EFI_STATUS MeasureAction(const UINT8* text, UINTN n, const UINT8* data, UINTN dataLength);

// End of DXE, with the 2-byte security context (byte 0: the DMA protection setup byte,
// byte 1: the downgrade flag), which it frees.
void EFIAPI SecurityMeasurementHandler(EFI_EVENT event, void* context);
