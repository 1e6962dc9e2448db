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
// The walk reads only inside the list the hand-over information HOB records (up to and
// including the end HOB its end-of-list field names), stops at a HOB shorter than its
// 8-byte header or running past that end, and compares a GUID HOB's name only when the
// HOB's length covers it.
void* HobFindGuid(const EFI_GUID& guid);

// The extent of a HOB list: [first, limit). Empty (first null) when the list does not
// open with a whole hand-over information HOB or its end-of-list field lies before it.
struct HobBounds {
  const UINT8* first;
  const UINT8* limit;
};
HobBounds HobListBounds(const void* list);
// The first HOB of the list, or null.
const UINT8* HobFirst(const HobBounds& bounds);
// The HOB after `hob` when its header and whole length lie inside the bounds; null at
// the end HOB, at a HOB shorter than its header and at one running past the limit.
const UINT8* HobNext(const HobBounds& bounds, const UINT8* hob);

// A GUID HOB's payload: the bytes after its 24-byte header, as many as its length states.
struct HobPayload {
  const UINT8* data;  // null: no such HOB
  UINTN size;
};

// The GUID-extension HOB named `guid` after `previous` (null: from the start of the list),
// with the same bounded walk as HobFindGuid; null when there is none. Its payload goes to
// *payload (null data and size 0 when there is none).
const void* HobNextGuid(const EFI_GUID& guid, const void* previous, HobPayload* payload);

// The payload of the first GUID-extension HOB named `guid` (null data when there is none).
HobPayload HobGuidPayload(const EFI_GUID& guid);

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
