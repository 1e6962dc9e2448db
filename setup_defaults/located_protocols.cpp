/*
 * Pairs each protocol GUID with a kept interface pointer; the getters hand the pair to
 * ProtocolCacheGetAs, and forgetting nulls both pointers.
 */
#include "setup_defaults/located_protocols.h"

#include "support/lib/lookup.h"

namespace {

ProtocolCache gPcd = {&kPcdTokenProtocolGuid, nullptr};
ProtocolCache gVolatileInfo = {&kVolatileInfoProtocolGuid, nullptr};

}  // namespace

PCD_TOKEN_PROTOCOL* SetupDefaultsPcd() { return ProtocolCacheGetAs<PCD_TOKEN_PROTOCOL>(gPcd); }

VolatileInfoProtocol* SetupDefaultsVolatileInfo() { return ProtocolCacheGetAs<VolatileInfoProtocol>(gVolatileInfo); }

void SetupDefaultsProtocolsForget() {
  gPcd.interface = nullptr;
  gVolatileInfo.interface = nullptr;
}
