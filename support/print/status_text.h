// Names of EFI_STATUS values for the 'r' conversion (UEFI specification, appendix D).
#pragma once

#include "support/uefi/base.h"

// The name of a known warning (1-5), EFI_SUCCESS, or error (index 1-33); null for any
// other value, which the 'r' conversion prints as the hexadecimal low 32 bits.
const char* StatusName(UINT64 status);
