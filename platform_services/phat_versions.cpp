// Firmware version elements of the health table's version record.
#include "platform_services/le_bytes.h"
#include "platform_services/phat_layout.h"
#include "platform_services/phat_sources.h"
#include "support/frame/driver_frame.h"
#include "support/lib/lookup.h"
#include "support/uefi/adapter_information.h"
#include "support/uefi/hob.h"

namespace {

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

EFI_STATUS PhatHobVersionElements(PoolBytes* out) {
  auto* hob = static_cast<UINT8*>(HobListGet());
  if (hob == nullptr) return EFI_SUCCESS;
  for (;;) {
    const auto* header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(hob);
    if (header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || header->HobLength == 0) return EFI_SUCCESS;
    if (header->HobType == EFI_HOB_TYPE_GUID_EXTENSION && header->HobLength >= kHobGuidPayloadOffset &&
        reinterpret_cast<const EFI_HOB_GUID_TYPE*>(hob)->Name == kFirmwareVersionHobGuid) {
      const UINT8* data = hob + kHobGuidPayloadOffset;
      const UINTN dataSize = header->HobLength - kHobGuidPayloadOffset;
      if (dataSize >= kVersionHobLength + 2) {
        const UINTN length = LeLoad16(data + kVersionHobLength);
        // The elements end at the stated length, which must lie inside the payload.
        if (length > kVersionHobElements && length <= dataSize) {
          const EFI_STATUS status = PoolBytesAppend(out, data + kVersionHobElements, length - kVersionHobElements);
          if (EfiError(status)) return status;
        }
      }
    }
    hob += header->HobLength;
  }
}

EFI_STATUS PhatAdapterVersionElements(PoolBytes* out) {
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  EFI_STATUS status = gBS->LocateHandleBuffer(ByProtocol, &kAdapterInformationProtocolGuid, nullptr, &count, &handles);
  if (status == EFI_NOT_FOUND) return EFI_SUCCESS;
  if (EfiError(status)) return status;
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
    if (size > kVersionBlockElements) {
      const UINTN elementBytes = static_cast<UINTN>(LeLoad16(bytes + kVersionBlockCount)) * kPhatVersionElementSize;
      if (elementBytes <= size - kVersionBlockElements && total + elementBytes <= 0xFFFF) {
        status = PoolBytesAppend(out, bytes + kVersionBlockElements, elementBytes);
        if (!EfiError(status)) total += elementBytes;
      }
    }
    gBS->FreePool(block);
  }
  gBS->FreePool(handles);
  return status;
}
