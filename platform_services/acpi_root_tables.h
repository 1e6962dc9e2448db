// The published ACPI tables as an operating system finds them: the root table named by
// the RSDP in the configuration table, and a table of a given signature listed in it.
#pragma once

#include "support/uefi/acpi_table_protocol.h"

// EFI_ACPI_TABLE_PROTOCOL, located on first use and kept; null while absent.
EFI_ACPI_TABLE_PROTOCOL* PlatformAcpiTableProtocol();

// Locates the table protocol (null when absent), then the RSDP (ACPI 2.0 entry first):
// the XSDT when the RSDP revision is 2 or more and its XSDT address is not 0, else the
// RSDT when its address is not 0, else null.
const UINT8* AcpiRootTableFind();

// The same lookup for code running above TPL_NOTIFY (the status-code listener), where
// LocateProtocol may not be called: it uses the table protocol only when an earlier
// lookup has already kept it, else null.
const UINT8* AcpiRootTableFindKept();

// The first table listed in `root` (an XSDT or RSDT, told apart by its signature) whose
// signature is `signature`, or null. Null entries are passed over.
UINT8* AcpiRootTableSearch(const UINT8* root, UINT32 signature);

// The table's Length field.
UINT32 AcpiTableLength(const UINT8* table);

// Sets byte 9 so that the 8-bit sum of the table's Length bytes is 0.
void AcpiTableChecksumSet(UINT8* table);

// Forgets the cached protocol (tests that start a new board).
void AcpiRootTablesForget();
