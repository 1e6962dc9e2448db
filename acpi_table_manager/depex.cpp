// Dispatch condition of the AcpiTableManager image, as its firmware-volume file would carry it.
#include "support/frame/depex.h"

DRIVER_DEPEX(depex::AllOf(depex::kNothing))
