#include "setup_defaults/pcd_access.h"

#include "support/lib/lookup.h"

namespace {

ProtocolCache gPcd = {&kPcdTokenProtocolGuid, nullptr};

}  // namespace

PCD_TOKEN_PROTOCOL* SetupDefaultsPcd() { return ProtocolCacheGetAs<PCD_TOKEN_PROTOCOL>(gPcd); }

void SetupDefaultsPcdForget() { gPcd.interface = nullptr; }
