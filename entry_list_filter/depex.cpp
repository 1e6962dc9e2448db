// Dispatch condition of the EntryListFilter image, as its firmware-volume file would carry it:
// its notification reads two switches from the configuration database.
#include "support/frame/depex.h"

DRIVER_DEPEX(depex::AllOf(std::array{kPcdTokenProtocolGuid}))
