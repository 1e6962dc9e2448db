// Dispatch condition of the SetupDefaults image, as its firmware-volume file would carry
// it: the board type and everything the board hooks publish live in the configuration
// database.
#include "support/frame/depex.h"

DRIVER_DEPEX(depex::AllOf(std::array{kPcdTokenProtocolGuid}))
