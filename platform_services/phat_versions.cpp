// Firmware version elements of the health table's version record.
#include "platform_services/le_bytes.h"
#include "platform_services/phat_layout.h"
#include "platform_services/phat_sources.h"
#include "support/frame/driver_frame.h"
#include "support/lib/lookup.h"
#include "support/uefi/adapter_information.h"

namespace {

// A linear search of the adapter's supported types; an error or a null list counts as unsupported.
bool TypeSupported(EFI_ADAPTER_INFORMATION_PROTOCOL* adapter, const EFI_GUID& type) {
  EFI_GUID* types = nullptr;
  UINTN count = 0;
  if (EfiError(adapter->GetSupportedTypes(adapter, &types, &count)) || types == nullptr) return false;
  bool found = false;
  for (UINTN i = 0; i < count && !found; ++i) found = types[i] == type;
  gBS->FreePool(types);  // the adapter's list is ours to free; status not examined
  return found;
}

}  // namespace

UINTN PhatHobVersionBytes(const UINT8* data, UINTN size) {
  // The two-byte stated length must lie inside the payload before it is read.
  if (data == nullptr || size < kVersionHobLength + 2) return 0;
  const UINTN length = LeLoad16(data + kVersionHobLength);
  // The elements end at the stated length, which must lie inside the payload.
  if (length <= kVersionHobElements || length > size) return 0;
  // Only whole elements are taken: a partial one would shift every element after it.
  const UINTN bytes = length - kVersionHobElements;
  // With a stated length of kVersionHobElements plus two elements and three bytes, the three
  // trailing bytes are dropped and two elements are returned.
  return bytes - bytes % kPhatVersionElementSize;
}

EFI_STATUS PhatHobVersionElements(PoolBytes* out) {
  HobPayload hob{};
  // Each call continues the search after the previous match, so the HOBs are taken in list order.
  for (const void* at = HobNextGuid(kFirmwareVersionHobGuid, nullptr, &hob); at != nullptr;
       at = HobNextGuid(kFirmwareVersionHobGuid, at, &hob)) {
    const UINTN bytes = PhatHobVersionBytes(hob.data, hob.size);
    if (bytes == 0) continue;
    const EFI_STATUS status = PoolBytesAppend(out, hob.data + kVersionHobElements, bytes);
    if (EfiError(status)) return status;
  }
  return EFI_SUCCESS;
}

EFI_STATUS PhatAdapterVersionElements(PoolBytes* out) {
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  EFI_STATUS status = gBS->LocateHandleBuffer(ByProtocol, &kAdapterInformationProtocolGuid, nullptr, &count, &handles);
  if (status == EFI_NOT_FOUND) return EFI_SUCCESS;
  if (EfiError(status)) return status;
  // The element bytes taken from all adapters so far, kept at or under 0xFFFF.
  UINTN total = 0;
  status = EFI_SUCCESS;
  for (UINTN i = 0; i < count && !EfiError(status); ++i) {
    EFI_ADAPTER_INFORMATION_PROTOCOL* adapter = nullptr;
    if (EfiError(gBS->HandleProtocol(handles[i], &kAdapterInformationProtocolGuid, reinterpret_cast<void**>(&adapter))))
      continue;
    if (!TypeSupported(adapter, kFirmwareVersionInfoType)) continue;
    void* block = nullptr;
    UINTN size = 0;
    if (EfiError(adapter->GetInformation(adapter, &kFirmwareVersionInfoType, &block, &size)) || block == nullptr)
      continue;
    const auto* bytes = static_cast<const UINT8*>(block);
    // A block with nothing past the start of the elements is passed over.
    if (size > kVersionBlockElements) {
      const UINTN elementBytes = static_cast<UINTN>(LeLoad16(bytes + kVersionBlockCount)) * kPhatVersionElementSize;
      // The count times the element size must fit in the bytes after the element start; for
      // example, a count of 3 needs three whole elements there. The subtraction cannot wrap
      // because size is larger than kVersionBlockElements.
      if (elementBytes <= size - kVersionBlockElements && total + elementBytes <= 0xFFFF) {
        status = PoolBytesAppend(out, bytes + kVersionBlockElements, elementBytes);
        // The total grows only on a successful append; a failed append ends the loop.
        if (!EfiError(status)) total += elementBytes;
      }
    }
    // The block from GetInformation is freed whether or not it was used.
    gBS->FreePool(block);
  }
  gBS->FreePool(handles);
  return status;
}
