// The system UUID of the SMBIOS system information structure (type 1).
#pragma once

#include "support/uefi/guid.h"

// Walks the SMBIOS structures (the 64-bit entry point first, else the 32-bit one) within
// the table's stated size; the UUID of the first type 1 structure of at least 25 bytes,
// else zero.
EFI_GUID SmbiosSystemUuid();
