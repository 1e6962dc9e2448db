#include "acpi_fixups/byte_window.h"

#include "support/lib/lookup.h"
#include "support/uefi/hob.h"

ByteWindow GuidHobData(const EFI_GUID& guid) {
  auto* hob = static_cast<UINT8*>(HobFindGuid(guid));
  if (hob == nullptr) return {};
  const UINT16 length = reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(hob)->HobLength;
  // A HOB too short for its own header holds no data, but it is still present.
  const UINTN size = length > kHobGuidPayloadOffset ? length - kHobGuidPayloadOffset : 0;
  return ByteWindow{hob + kHobGuidPayloadOffset, size};
}
