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

void* HobFindGuid(const EFI_GUID& guid) {
  auto* hob = static_cast<UINT8*>(HobListGet());
  if (hob == nullptr) return nullptr;
  for (;;) {
    const auto* header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(hob);
    if (header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || header->HobLength == 0) return nullptr;
    if (header->HobType == EFI_HOB_TYPE_GUID_EXTENSION &&
        SameGuid(reinterpret_cast<const EFI_HOB_GUID_TYPE*>(hob)->Name, guid))
      return hob;
    hob += header->HobLength;
  }
}

void* ProtocolCacheGet(ProtocolCache& slot) {
  if (slot.interface == nullptr) {
    // On failure LocateProtocol leaves the slot null; the next call tries again.
    if (EfiError(gBS->LocateProtocol(slot.guid, nullptr, &slot.interface))) slot.interface = nullptr;
  }
  return slot.interface;
}
