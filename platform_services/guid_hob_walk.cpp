/*
 * Walks the HOB list from its start, or from just past `previous`, to the next GUID-extension HOB
 * named `guid`, and fills `out` with its payload. Passing the returned HOB back as `previous`
 * resumes the walk.
 */
#include "platform_services/guid_hob_walk.h"

#include "support/lib/lookup.h"

const void* GuidHobNext(const EFI_GUID& guid, const void* previous, GuidHobData* out) {
  const UINT8* hob = static_cast<const UINT8*>(previous);
  if (hob == nullptr) {
    hob = static_cast<const UINT8*>(HobListGet());
    if (hob == nullptr) return nullptr;
  } else {
    hob += reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(hob)->HobLength;
  }
  for (;;) {
    const auto* header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(hob);
    // A zero length would leave `hob` on the same header forever, so it ends the walk instead.
    if (header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || header->HobLength == 0) return nullptr;
    if (header->HobType == EFI_HOB_TYPE_GUID_EXTENSION && header->HobLength >= kHobGuidPayloadOffset &&
        reinterpret_cast<const EFI_HOB_GUID_TYPE*>(hob)->Name == guid) {
      out->data = hob + kHobGuidPayloadOffset;
      out->size = header->HobLength - kHobGuidPayloadOffset;
      return hob;
    }
    hob += header->HobLength;
  }
}
