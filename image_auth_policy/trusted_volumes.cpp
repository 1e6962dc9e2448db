#include "image_auth_policy/trusted_volumes.h"

#include "image_auth_policy/pe_layout.h"
#include "image_auth_policy/trusted_fv_list.h"
#include "support/devpath/device_path_text.h"
#include "support/frame/driver_frame.h"
#include "support/lib/events.h"
#include "support/lib/lookup.h"
#include "support/lib/mem.h"
#include "support/lib/pool.h"
#include "support/uefi/image_source_protocols.h"

namespace {

// The descriptor object: a GUID-extension HOB header, then RecordSize at 28, RecordStride
// at 32 and the records from 40; the first 8 bytes of each record are not kept.
constexpr UINTN kObjectLength = 2;
constexpr UINTN kRecordSize = 28;
constexpr UINTN kRecordStride = 32;
constexpr UINTN kRecords = 40;
constexpr UINTN kRecordSkip = 8;
// Kept descriptor: name GUID, base (u64 at 16), length (u32 at 28), attributes (u32 at 36).
constexpr UINTN kDescriptorBase = 16;
constexpr UINTN kDescriptorLength = 28;
constexpr UINTN kDescriptorAttributes = 36;
constexpr UINTN kDescriptorMinimum = 40;
constexpr UINT32 kTrustedAttribute = 0x200;
constexpr UINTN kFvHeaderLength = 32;  // FvLength in the firmware-volume header
// Volumes nested deeper than this are not followed (a loop of parents ends here).
constexpr int kMaxNesting = 8;

UINT8* gDescriptors = nullptr;
UINTN gDescriptorCount = 0;
UINTN gDescriptorSize = 0;
EFI_EVENT gFvEvent = nullptr;
EFI_EVENT gReadyToBootEvent = nullptr;
void* gFvRegistration = nullptr;

using Node = const EFI_DEVICE_PATH_PROTOCOL;
Node* NextNode(Node* node) {
  return reinterpret_cast<Node*>(reinterpret_cast<const UINT8*>(node) + DevicePathNodeLength(node));
}

bool WellFormed(Node* path) { return DevicePathCheck(path, kDevicePathMaxSize).Fault == DevicePathFault::kNone; }

const UINT8* DescriptorForName(const EFI_GUID& name) {
  for (UINTN i = 0; i < gDescriptorCount; ++i) {
    const UINT8* d = gDescriptors + i * gDescriptorSize;
    if (MemCompare(d, &name, sizeof(name)) == 0) return d;
  }
  return nullptr;
}

// The descriptor whose volume holds the whole range [start, end] (end inclusive, as a
// memory-mapped node gives it). A volume's range is half-open: a volume that begins at
// the first byte after another, as back-to-back volumes in flash do, is not inside it.
const UINT8* DescriptorForRange(UINT64 start, UINT64 end) {
  if (end < start) return nullptr;
  for (UINTN i = 0; i < gDescriptorCount; ++i) {
    const UINT8* d = gDescriptors + i * gDescriptorSize;
    const UINT64 base = pe::Le64(d + kDescriptorBase);
    const UINT64 length = pe::Le32(d + kDescriptorLength);
    if (start >= base && start - base < length && end - base < length) return d;
  }
  return nullptr;
}

bool TrustedAt(EFI_HANDLE handle, int depth);

// A volume extracted from a file of another: its FV3 (extracted) or FV2 HOB names the
// parent volume, which decides.
bool ParentOfExtractedTrusted(UINT64 address, UINT64 length, int depth) {
  constexpr UINT16 kTypes[] = {EFI_HOB_TYPE_FV3, EFI_HOB_TYPE_FV2};  // extracted FV3 first
  const HobBounds bounds = HobListBounds(HobListGet());
  for (UINT16 type : kTypes) {
    for (const UINT8* hob = HobFirst(bounds); hob != nullptr; hob = HobNext(bounds, hob)) {
      const auto* header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(hob);
      const EFI_GUID* name = nullptr;
      if (header->HobType == type && type == EFI_HOB_TYPE_FV3 &&
          header->HobLength >= sizeof(EFI_HOB_FIRMWARE_VOLUME3)) {
        const auto* fv = reinterpret_cast<const EFI_HOB_FIRMWARE_VOLUME3*>(hob);
        if (fv->BaseAddress == address && fv->Length == length && fv->ExtractedFv != 0) name = &fv->FvName;
      } else if (header->HobType == type && type == EFI_HOB_TYPE_FV2 &&
                 header->HobLength >= sizeof(EFI_HOB_FIRMWARE_VOLUME2)) {
        const auto* fv = reinterpret_cast<const EFI_HOB_FIRMWARE_VOLUME2*>(hob);
        if (fv->BaseAddress == address && fv->Length == length) name = &fv->FvName;
      }
      if (name != nullptr) {
        EFI_HANDLE parent = FindFvHandleByName(*name);
        if (parent != nullptr) return TrustedAt(parent, depth + 1);
      }
    }
  }
  return false;
}

bool TrustedAt(EFI_HANDLE handle, int depth) {
  if (TrustedFvListContains(handle)) return true;
  if (depth > kMaxNesting) return false;
  VOID* pathInterface = nullptr;
  if (EfiError(gBS->HandleProtocol(handle, &kDevicePathProtocolGuid, &pathInterface)) || pathInterface == nullptr)
    return false;
  Node* path = static_cast<Node*>(pathInterface);
  // A path that does not end within the largest path size is not walked: no descriptor
  // vouches for it, and the block protocol below decides.
  if (!IsDevicePathEnd(path) && WellFormed(path)) {
    const UINT8* last = nullptr;
    for (Node* node = path; !IsDevicePathEnd(node); node = NextNode(node)) {
      const UINT8* descriptor = nullptr;
      if (node->Type == MEDIA_DEVICE_PATH && node->SubType == 7 && DevicePathNodeLength(node) >= 20) {
        EFI_GUID name;
        MemMove(&name, reinterpret_cast<const UINT8*>(node) + 4, sizeof(name));
        descriptor = DescriptorForName(name);
      } else if (node->Type == HARDWARE_DEVICE_PATH && node->SubType == 3 && DevicePathNodeLength(node) >= 24) {
        const auto* bytes = reinterpret_cast<const UINT8*>(node);
        descriptor = DescriptorForRange(pe::Le64(bytes + 8), pe::Le64(bytes + 16));
      }
      if (descriptor != nullptr && (pe::Le32(descriptor + kDescriptorAttributes) & kTrustedAttribute) != 0) return true;
      last = descriptor;
    }
    if (last != nullptr) return false;
  }
  VOID* blockInterface = nullptr;
  if (EfiError(gBS->HandleProtocol(handle, &kFirmwareVolumeBlock2ProtocolGuid, &blockInterface)) ||
      blockInterface == nullptr)
    return false;
  const auto* block = static_cast<const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL*>(blockInterface);
  if (block->ParentHandle != nullptr) return TrustedAt(block->ParentHandle, depth + 1);
  UINT64 address = 0;
  if (EfiError(block->GetPhysicalAddress(block, &address)) || address == 0) return false;
  const UINT64 length = pe::Le64(reinterpret_cast<const UINT8*>(static_cast<UINTN>(address)) + kFvHeaderLength);
  return ParentOfExtractedTrusted(address, length, depth);
}

void EFIAPI FirmwareVolumeArrived(EFI_EVENT, VOID*) {
  for (;;) {
    EFI_HANDLE handle = nullptr;
    UINTN size = sizeof(handle);
    if (EfiError(gBS->LocateHandle(ByRegisterNotify, nullptr, gFvRegistration, &size, &handle))) return;
    if (IsTrustedFv(handle)) TrustedFvListAppend(handle);  // a list that cannot grow skips it
  }
}

void EFIAPI FreezeAtReadyToBoot(EFI_EVENT event, VOID*) {
  if (gFvEvent != nullptr) gBS->CloseEvent(gFvEvent);
  gFvEvent = nullptr;
  gBS->CloseEvent(event);
  gReadyToBootEvent = nullptr;
}

}  // namespace

void LoadFvDescriptors() {
  void* object = nullptr;
  bool fromHob = false;
  if (EfiError(ConfigTableFind(kFvDescriptorTableGuid, &object))) {
    object = HobFindGuid(kFvDescriptorTableGuid);
    fromHob = object != nullptr;
  }
  if (object == nullptr) return;
  const auto* bytes = static_cast<const UINT8*>(object);
  const UINTN objectLength = pe::Le16(bytes + kObjectLength);
  const UINT32 recordSize = pe::Le32(bytes + kRecordSize);
  const UINT32 stride = pe::Le32(bytes + kRecordStride);
  if (objectLength > kRecords && stride != 0 && recordSize >= kDescriptorMinimum) {
    UINTN count = (objectLength - kRecords) / stride;
    // Only records whose kept part lies inside the object.
    while (count != 0 && kRecords + (count - 1) * stride + kRecordSkip + recordSize > objectLength) --count;
    if (count != 0) gDescriptors = static_cast<UINT8*>(PoolAlloc(count * recordSize));
    if (gDescriptors != nullptr) {
      for (UINTN i = 0; i < count; ++i)
        MemMove(gDescriptors + i * recordSize, bytes + kRecords + i * stride + kRecordSkip, recordSize);
      gDescriptorCount = count;
      gDescriptorSize = recordSize;
    }
  }
  if (fromHob) {
    VOID* copy = nullptr;
    if (!EfiError(gBS->AllocatePool(EfiRuntimeServicesData, objectLength, &copy)) && copy != nullptr) {
      MemMove(copy, object, objectLength);
      if (EfiError(gBS->InstallConfigurationTable(&kFvDescriptorTableGuid, copy))) gBS->FreePool(copy);
    }
  }
}

bool IsTrustedFv(EFI_HANDLE handle) { return TrustedAt(handle, 0); }

EFI_HANDLE FindFvHandleByName(const EFI_GUID& name) {
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  if (EfiError(gBS->LocateHandleBuffer(ByProtocol, &kFirmwareVolume2ProtocolGuid, nullptr, &count, &handles)))
    return nullptr;
  EFI_HANDLE found = nullptr;
  for (UINTN i = 0; i < count && found == nullptr; ++i) {
    VOID* pathInterface = nullptr;
    if (EfiError(gBS->HandleProtocol(handles[i], &kDevicePathProtocolGuid, &pathInterface)) || pathInterface == nullptr)
      continue;
    Node* path = static_cast<Node*>(pathInterface);
    if (!WellFormed(path)) continue;
    Node* last = nullptr;
    for (Node* node = path; !IsDevicePathEnd(node); node = NextNode(node)) last = node;
    if (last != nullptr && last->Type == MEDIA_DEVICE_PATH && last->SubType == 7 && DevicePathNodeLength(last) >= 20 &&
        MemCompare(reinterpret_cast<const UINT8*>(last) + 4, &name, sizeof(name)) == 0)
      found = handles[i];
  }
  gBS->FreePool(handles);
  return found;
}

void TrustedVolumeTrackingStart() {
  if (gReadyToBootEvent != nullptr) return;
  // Without the ready-to-boot event the list is never frozen; nothing else is lost.
  gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, FreezeAtReadyToBoot, nullptr, &kEventGroupReadyToBoot,
                     &gReadyToBootEvent);
  gFvEvent =
      ProtocolNotifyEventCreate(kFirmwareVolume2ProtocolGuid, TPL_CALLBACK, FirmwareVolumeArrived, &gFvRegistration);
  // A registration only ever reports volumes installed after it, so the volumes already
  // present are examined here.
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  if (EfiError(gBS->LocateHandleBuffer(ByProtocol, &kFirmwareVolume2ProtocolGuid, nullptr, &count, &handles))) return;
  for (UINTN i = 0; i < count; ++i)
    if (!TrustedFvListContains(handles[i]) && IsTrustedFv(handles[i])) TrustedFvListAppend(handles[i]);
  gBS->FreePool(handles);
}

void TrustedVolumesReset() {
  if (gDescriptors != nullptr) gBS->FreePool(gDescriptors);
  gDescriptors = nullptr;
  gDescriptorCount = 0;
  gDescriptorSize = 0;
  gFvEvent = nullptr;
  gReadyToBootEvent = nullptr;
  gFvRegistration = nullptr;
}
