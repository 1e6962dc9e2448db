// Dispatch condition of the AmlNamePatcher image, as its firmware-volume file would carry it:
// its start-up patches the DSDT through the ACPI Table and SDT protocols.
#include "support/frame/depex.h"

DRIVER_DEPEX(depex::AllOf(std::array{kAcpiTableProtocolGuid, kAcpiSdtProtocolGuid}))
