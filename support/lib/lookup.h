// Lookups in the configuration table and the HOB list, and one-time protocol location.
#pragma once

#include "support/uefi/uefi.h"

// EFI_SUCCESS with the entry's table pointer, or EFI_NOT_FOUND with *table = null.
EFI_STATUS ConfigTableFind(const EFI_GUID& guid, void** table);

// The cached HOB list; looked up on first use and retried while absent.
void* HobListGet();

// Forgets the cached HOB list (see FrameReset).
void HobListCacheReset();

// The first GUID-extension HOB named `guid`, or null. Its payload starts at offset 24.
void* HobFindGuid(const EFI_GUID& guid);

// A cache slot bound to one protocol GUID. The interface is located on first use and
// kept; while the protocol is absent every call tries again.
struct ProtocolCache {
  const EFI_GUID* guid;
  void* interface;
};
void* ProtocolCacheGet(ProtocolCache& slot);

// Typed convenience over ProtocolCacheGet.
template <typename Protocol>
Protocol* ProtocolCacheGetAs(ProtocolCache& slot) {
  return static_cast<Protocol*>(ProtocolCacheGet(slot));
}
