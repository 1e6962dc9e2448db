// Dispatch condition of the AcpiTableManager image, as its firmware-volume file would
// carry it: the root tables take their OEM identity from the configuration database.
#include "support/frame/depex.h"

DRIVER_DEPEX(depex::AllOf(std::array{kPcdTokenProtocolGuid}))
