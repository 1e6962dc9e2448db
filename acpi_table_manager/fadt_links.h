// The FADT's links to the FACS and the DSDT (ACPI 6.5 section 5.2.9): the 32-bit
// FIRMWARE_CTRL and DSDT fields and, in an FADT long enough to have them, the 64-bit
// X_FIRMWARE_CTRL and X_DSDT. Nothing is ever written beyond the FADT's Length: a field
// the FADT is too short to have is left out.
#pragma once

#include "support/uefi/base.h"

// Links the FACS for the ACPI 1.0b root set: FIRMWARE_CTRL only.
void FadtFacsSet1(UINT8* fadt, UINT64 facs);
// Links the FACS for the ACPI 2.0+ set: FIRMWARE_CTRL below 4 GiB with X_FIRMWARE_CTRL 0,
// otherwise X_FIRMWARE_CTRL with FIRMWARE_CTRL 0. 0 clears both.
void FadtFacsSet2(UINT8* fadt, UINT64 facs);
// Links the DSDT for the ACPI 1.0b set: the DSDT field only.
void FadtDsdtSet1(UINT8* fadt, UINT64 dsdt);
// Links the DSDT for the ACPI 2.0+ set: below 4 GiB DSDT and X_DSDT both hold it,
// otherwise X_DSDT only with DSDT 0. 0 clears both.
void FadtDsdtSet2(UINT8* fadt, UINT64 dsdt);
// Recomputes the FADT's checksum over its Length.
void FadtChecksum(UINT8* fadt);
