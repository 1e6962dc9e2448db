#include "support/lib/lookup.h"

#include "support/frame/driver_frame.h"

namespace {

void* gHobList = nullptr;

// Compares two GUIDs as two 64-bit halves, as the configuration table scan does.
bool SameGuid(const EFI_GUID& a, const EFI_GUID& b) {
  UINT64 a0, a1, b0, b1;
  __builtin_memcpy(&a0, &a, 8);
  __builtin_memcpy(&a1, reinterpret_cast<const UINT8*>(&a) + 8, 8);
  __builtin_memcpy(&b0, &b, 8);
  __builtin_memcpy(&b1, reinterpret_cast<const UINT8*>(&b) + 8, 8);
  return a0 == b0 && a1 == b1;
}

}  // namespace

EFI_STATUS ConfigTableFind(const EFI_GUID& guid, void** table) {
  for (UINTN i = 0; i < gST->NumberOfTableEntries; ++i) {
    if (SameGuid(gST->ConfigurationTable[i].VendorGuid, guid)) {
      *table = gST->ConfigurationTable[i].VendorTable;
      return EFI_SUCCESS;
    }
  }
  *table = nullptr;
  return EFI_NOT_FOUND;
}

void* HobListGet() {
  if (gHobList == nullptr) (void)ConfigTableFind(kHobListGuid, &gHobList);
  return gHobList;
}

void HobListCacheReset() { gHobList = nullptr; }

HobBounds HobListBounds(const void* list) {
  HobBounds bounds{};
  const auto* first = static_cast<const UINT8*>(list);
  if (first == nullptr) return bounds;
  // The list opens with the hand-over information HOB, whose end-of-list field names the
  // end HOB; a list that does not open with it has no recorded end and is not walked.
  const auto* phit = reinterpret_cast<const EFI_HOB_HANDOFF_INFO_TABLE*>(first);
  if (phit->Header.HobType != EFI_HOB_TYPE_HANDOFF || phit->Header.HobLength < sizeof(EFI_HOB_HANDOFF_INFO_TABLE))
    return bounds;
  const UINT64 start = reinterpret_cast<UINTN>(first);
  const UINT64 endHob = phit->EfiEndOfHobList;
  if (endHob < start || endHob > ~UINT64{0} - sizeof(EFI_HOB_GENERIC_HEADER)) return bounds;
  bounds.first = first;
  bounds.limit = first + (endHob - start) + sizeof(EFI_HOB_GENERIC_HEADER);  // the end HOB's header included
  return bounds;
}

const UINT8* HobNext(const HobBounds& bounds, const UINT8* hob) {
  const auto room = [&](const UINT8* at) { return static_cast<UINTN>(bounds.limit - at); };
  if (hob == nullptr || hob < bounds.first || hob >= bounds.limit) return nullptr;
  const auto* header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(hob);
  // The current HOB was checked when it was reached: it lies inside the list. HOB lengths
  // are multiples of 8, which keeps every header aligned; any other length ends the walk.
  if (header->HobLength % 8 != 0) return nullptr;
  const UINT8* next = hob + header->HobLength;
  if (header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || next >= bounds.limit) return nullptr;
  if (room(next) < sizeof(EFI_HOB_GENERIC_HEADER)) return nullptr;
  const auto* nextHeader = reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(next);
  if (nextHeader->HobLength < sizeof(EFI_HOB_GENERIC_HEADER) || nextHeader->HobLength > room(next)) return nullptr;
  return next;
}

const UINT8* HobFirst(const HobBounds& bounds) {
  if (bounds.first == nullptr) return nullptr;
  // The hand-over information HOB was read whole to find the bounds.
  return reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(bounds.first)->HobLength <= bounds.limit - bounds.first
             ? bounds.first
             : nullptr;
}

const void* HobNextGuid(const EFI_GUID& guid, const void* previous, HobPayload* payload) {
  *payload = HobPayload{nullptr, 0};
  const HobBounds bounds = HobListBounds(HobListGet());
  const auto* after = static_cast<const UINT8*>(previous);
  const UINT8* hob = after == nullptr ? HobFirst(bounds) : HobNext(bounds, after);
  for (; hob != nullptr; hob = HobNext(bounds, hob)) {
    const auto* header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(hob);
    // The name is read only when the HOB's length covers it.
    if (header->HobType == EFI_HOB_TYPE_GUID_EXTENSION && header->HobLength >= sizeof(EFI_HOB_GUID_TYPE) &&
        SameGuid(reinterpret_cast<const EFI_HOB_GUID_TYPE*>(hob)->Name, guid)) {
      *payload = HobPayload{hob + sizeof(EFI_HOB_GUID_TYPE), header->HobLength - sizeof(EFI_HOB_GUID_TYPE)};
      return hob;
    }
  }
  return nullptr;
}

HobPayload HobGuidPayload(const EFI_GUID& guid) {
  HobPayload payload{};
  (void)HobNextGuid(guid, nullptr, &payload);
  return payload;
}

void* HobFindGuid(const EFI_GUID& guid) {
  HobPayload payload{};
  return const_cast<void*>(HobNextGuid(guid, nullptr, &payload));
}

void* ProtocolCacheGet(ProtocolCache& slot) {
  if (slot.interface == nullptr) {
    // On failure LocateProtocol leaves the slot null; the next call tries again.
    if (EfiError(gBS->LocateProtocol(slot.guid, nullptr, &slot.interface))) slot.interface = nullptr;
  }
  return slot.interface;
}
