// The two ACPI protocols the DSDT integer-name patch calls, cached once found. Both are
// located together whenever one of them is needed and still missing, so a provider that
// arrives later is picked up on the next use.
#pragma once

#include "support/uefi/acpi_table_protocol.h"

// Null until located; owned by their provider, never released.
extern EFI_ACPI_TABLE_PROTOCOL* gAcpiTableProtocol;
extern EFI_ACPI_SDT_PROTOCOL* gAcpiSdtProtocol;

// Locates each of the two protocols whose cached pointer is still null. Statuses are not
// reported: callers test the pointer they need.
void AcpiProtocolsLocate();

// Forgets both cached pointers. An image never needs it (each load starts fresh); tests
// that link this code directly call it between cases.
void AcpiProtocolsForget();
