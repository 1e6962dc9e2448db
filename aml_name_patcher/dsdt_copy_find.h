// The installed DSDT, copied into pool for a driver that wants to change it.
#pragma once

#include "support/uefi/acpi_table_protocol.h"

// Enumerates the installed tables with the SDT protocol's GetAcpiTable, from index 0,
// and duplicates the first one whose signature is "DSDT" (its header Length bytes).
// The copy is the caller's to free with FreePool; *tableKey is the key of the
// installed table, for UninstallAcpiTable.
//   EFI_SUCCESS          *copy and *tableKey are set
//   EFI_NOT_READY        the ACPI SDT protocol is not installed
//   EFI_NOT_FOUND        no installed table has the signature "DSDT"
//   EFI_OUT_OF_RESOURCES the copy could not be allocated
//   EFI_INVALID_PARAMETER a null out pointer
// On failure *copy is null.
EFI_STATUS DsdtCopyFind(EFI_ACPI_SDT_HEADER** copy, UINTN* tableKey);
