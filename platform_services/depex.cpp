// Dispatch condition of the PlatformServices image, as its firmware-volume file would carry it.
#include "support/frame/depex.h"

DRIVER_DEPEX(depex::AllOf(depex::kNothing))
