// The configuration database as SetupDefaults reaches it: located once and kept.
#pragma once

#include "support/uefi/uefi.h"

// The token-number protocol, or null while it is not installed.
PCD_TOKEN_PROTOCOL* SetupDefaultsPcd();
// Forgets the kept pointer (hosts that start the image's code more than once).
void SetupDefaultsPcdForget();
