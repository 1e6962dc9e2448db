// Firmware health data records of the health table, one per adapter and health type.
#include "platform_services/le_bytes.h"
#include "platform_services/phat_layout.h"
#include "platform_services/phat_sources.h"
#include "support/devpath/device_path_text.h"
#include "support/frame/driver_frame.h"
#include "support/lib/mem.h"
#include "support/lib/strings.h"
#include "support/uefi/adapter_information.h"
#include "support/uefi/guids.h"

namespace {

bool TypeSupported(EFI_ADAPTER_INFORMATION_PROTOCOL* adapter, const EFI_GUID& type) {
  EFI_GUID* types = nullptr;
  UINTN count = 0;
  if (EfiError(adapter->GetSupportedTypes(adapter, &types, &count)) || types == nullptr) return false;
  bool found = false;
  for (UINTN i = 0; i < count && !found; ++i) found = types[i] == type;
  gBS->FreePool(types);  // status not examined
  return found;
}

// Appends one record for `block` (at least 28 bytes) with the text of the first node of
// `path`, read within the path's size (up to and including its end node). A record whose
// length does not fit its 16-bit field, a malformed path and a node that has no text are
// passed over.
EFI_STATUS AppendRecord(PoolBytes* records, const UINT8* block, UINTN blockSize, const EFI_DEVICE_PATH_PROTOCOL* path) {
  CHAR16* text = DevicePathFirstNodeToText(path, kDevicePathMaxSize, false, false);
  if (text == nullptr) return EFI_SUCCESS;
  const UINTN textBytes = (WideLengthBounded(text) + 1) * sizeof(CHAR16);
  const UINTN dataOffset = kPhatHealthHeaderSize + textBytes;
  const UINTN length = dataOffset + (blockSize - kHealthBlockData);
  EFI_STATUS status = EFI_SUCCESS;
  if (length <= 0xFFFF) {
    const UINTN at = records->size;
    status = PoolBytesAppend(records, nullptr, length);
    if (!EfiError(status)) {
      UINT8* r = records->data + at;
      LeStore16(r + kPhatRecordType, kPhatHealthRecordType);
      LeStore16(r + kPhatRecordLength, static_cast<UINT16>(length));
      r[kPhatRecordRevision] = 1;
      r[kPhatHealthHealthy] = block[kHealthBlockHealthy];
      MemMove(r + kPhatHealthSignature, block + kHealthBlockSignature, sizeof(EFI_GUID));
      LeStore32(r + kPhatHealthDataOffset, static_cast<UINT32>(dataOffset));
      MemMove(r + kPhatHealthHeaderSize, text, textBytes);
      MemMove(r + dataOffset, block + kHealthBlockData, blockSize - kHealthBlockData);
    }
  }
  gBS->FreePool(text);
  return status;
}

// Puts the update-time list in place of the last 32 bytes of the last record (the one
// that ends the buffer), whose length grows by the list's size less 32. Nothing changes
// when that length would not fit its field.
EFI_STATUS AttachUpdateTimes(PoolBytes* records, const PoolBytes& list) {
  UINTN last = 0;
  for (UINTN at = 0; at < records->size;) {
    last = at;
    at += LeLoad16(records->data + at + kPhatRecordLength);
  }
  const UINTN lastLength = records->size - last;
  if (lastLength < kPhatHealthHeaderSize + kUpdateTimeEntrySize) return EFI_SUCCESS;
  const UINTN newLength = lastLength - kUpdateTimeEntrySize + list.size;
  if (newLength > 0xFFFF) return EFI_SUCCESS;
  PoolBytes grown{nullptr, 0};
  EFI_STATUS status = PoolBytesAppend(&grown, records->data, records->size - kUpdateTimeEntrySize);
  if (!EfiError(status)) status = PoolBytesAppend(&grown, list.data, list.size);
  if (EfiError(status)) {
    PoolBytesFree(&grown);
    return status;
  }
  LeStore16(grown.data + last + kPhatRecordLength, static_cast<UINT16>(newLength));
  PoolBytesFree(records);
  *records = grown;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS PhatHealthRecordsMake(const EFI_GUID& type, PoolBytes* records) {
  *records = PoolBytes{nullptr, 0};
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  EFI_STATUS status = gBS->LocateHandleBuffer(ByProtocol, &kAdapterInformationProtocolGuid, nullptr, &count, &handles);
  if (EfiError(status)) return EFI_NOT_FOUND;
  status = EFI_SUCCESS;
  for (UINTN i = 0; i < count; ++i) {
    EFI_ADAPTER_INFORMATION_PROTOCOL* adapter = nullptr;
    status = gBS->HandleProtocol(handles[i], &kAdapterInformationProtocolGuid, reinterpret_cast<void**>(&adapter));
    if (EfiError(status)) break;
    status = EFI_SUCCESS;
    if (!TypeSupported(adapter, type)) continue;
    void* block = nullptr;
    UINTN size = 0;
    if (EfiError(adapter->GetInformation(adapter, &type, &block, &size)) || block == nullptr) continue;
    EFI_DEVICE_PATH_PROTOCOL* path = nullptr;
    if (size < kHealthBlockData) {
      gBS->FreePool(block);
      continue;
    }
    if (EfiError(gBS->HandleProtocol(handles[i], &kDevicePathProtocolGuid, reinterpret_cast<void**>(&path))) ||
        path == nullptr) {
      gBS->FreePool(block);
      break;
    }
    status = AppendRecord(records, static_cast<const UINT8*>(block), size, path);
    gBS->FreePool(block);
    if (EfiError(status)) break;
  }
  gBS->FreePool(handles);
  if (EfiError(status)) {
    PoolBytesFree(records);
    return status;
  }
  return records->size == 0 ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS PhatHealthPass(PoolBytes* out) {
  for (const EFI_GUID& type : kHealthInfoTypeList) {
    PoolBytes records{nullptr, 0};
    if (EfiError(PhatHealthRecordsMake(type, &records))) continue;
    if (records.size <= kPhatHealthHeaderSize) {
      PoolBytesFree(&records);
      continue;
    }
    if (type == kBoardHealthSignature) {
      PoolBytes list{nullptr, 0};
      if (!EfiError(PhatUpdateTimesCollect(&list)) && list.size != 0 && records.size > kUpdateTimeEntrySize)
        (void)AttachUpdateTimes(&records, list);  // without memory the record stays as made
      PoolBytesFree(&list);
    }
    if (out->size + records.size <= 0xFFFFFFFF) {
      const EFI_STATUS status = PoolBytesAppend(out, records.data, records.size);
      if (EfiError(status)) {
        PoolBytesFree(&records);
        return status;
      }
    }
    PoolBytesFree(&records);
  }
  return EFI_SUCCESS;
}
