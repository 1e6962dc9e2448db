#include "image_auth_policy/deferred_images.h"

#include "support/devpath/device_path_text.h"
#include "support/frame/driver_frame.h"
#include "support/hw/hw.h"
#include "support/lib/events.h"
#include "support/lib/mem.h"
#include "support/lib/pool.h"
#include "support/uefi/status_code.h"

namespace {

struct DeferredEntry {
  EFI_DEVICE_PATH_PROTOCOL* Path;  // a pool copy owned by the list
  UINT8 BootPolicy;
  UINT8 Consumed;  // presented again after the end of DXE
  UINT8 Padding[6];
};
static_assert(sizeof(DeferredEntry) == 16);

// Reported when a non-firmware image ran before SMM ready-to-lock: an unrecovered error
// of a DXE boot-service driver, illegal software state.
constexpr EFI_STATUS_CODE_TYPE kHaltCodeType = 0x90000002;
constexpr EFI_STATUS_CODE_VALUE kHaltCodeValue = 0x03050007;
constexpr EFI_GUID kHaltCallerId = "F80697E9-7FD6-4665-8646-88E33EF71DFC"_guid;

DeferredEntry* gEntries = nullptr;
UINTN gCount = 0;
bool gEndOfDxeSeen = false;
bool gLateImageSeen = false;
EFI_EVENT gReadyToLockEvent = nullptr;
void* gReadyToLockRegistration = nullptr;
EFI_STATUS_CODE_PROTOCOL* gStatusCode = nullptr;

UINTN PathSize(const DeferredEntry& e) { return DeferredPathSize(e.Path); }

EFI_STATUS EFIAPI GetImageInfo(EFI_DEFERRED_IMAGE_LOAD_PROTOCOL* This, UINTN imageIndex,
                               EFI_DEVICE_PATH_PROTOCOL** imageDevicePath, VOID** image, UINTN* imageSize,
                               BOOLEAN* bootOption) {
  if (This == nullptr || imageDevicePath == nullptr || image == nullptr || imageSize == nullptr ||
      bootOption == nullptr)
    return EFI_INVALID_PARAMETER;
  if (imageIndex == 0) {
    // Drop the images that were presented again after the end of DXE, keeping the order.
    UINTN kept = 0;
    for (UINTN i = 0; i < gCount; ++i) {
      if (gEntries[i].Consumed != 0) {
        gBS->FreePool(gEntries[i].Path);
        continue;
      }
      gEntries[kept++] = gEntries[i];
    }
    gCount = kept;
  }
  if (imageIndex >= gCount) return EFI_NOT_FOUND;
  *imageDevicePath = gEntries[imageIndex].Path;
  *bootOption = gEntries[imageIndex].BootPolicy;
  *image = nullptr;
  *imageSize = 0;
  return EFI_SUCCESS;
}

void EFIAPI EndOfDxe(EFI_EVENT, VOID*) { gEndOfDxeSeen = true; }

void EFIAPI ReadyToLock(EFI_EVENT event, VOID*) {
  VOID* interface = nullptr;
  if (EfiError(gBS->LocateProtocol(&kDxeSmmReadyToLockProtocolGuid, nullptr, &interface))) return;
  gBS->CloseEvent(event);  // acts once; a failed close only means another harmless call
  gReadyToLockEvent = nullptr;
  if (!gLateImageSeen) return;
  if (gStatusCode == nullptr) {
    VOID* found = nullptr;
    if (!EfiError(gBS->LocateProtocol(&kStatusCodeRuntimeProtocolGuid, nullptr, &found)))
      gStatusCode = static_cast<EFI_STATUS_CODE_PROTOCOL*>(found);
  }
  if (gStatusCode != nullptr) gStatusCode->ReportStatusCode(kHaltCodeType, kHaltCodeValue, 0, &kHaltCallerId, nullptr);
  // An image ran that the platform did not vouch for, before the point where SMM is
  // locked: the platform stops here.
  for (;;) hw::Pause();
}

}  // namespace

EFI_DEFERRED_IMAGE_LOAD_PROTOCOL gDeferredImageLoad = {GetImageInfo};

UINTN DeferredPathSize(const EFI_DEVICE_PATH_PROTOCOL* path) {
  const DevicePathCheckResult check = DevicePathCheck(path, kDevicePathMaxSize);
  if (check.Fault != DevicePathFault::kNone || check.Size - check.Offset != sizeof(EFI_DEVICE_PATH_PROTOCOL)) return 0;
  const auto* bytes = reinterpret_cast<const UINT8*>(path);
  for (UINTN offset = 0; offset < check.Offset;) {
    const auto* node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(bytes + offset);
    const UINTN length = DevicePathNodeLength(node);
    // A file-path node holds a whole, terminated name.
    if (node->Type == MEDIA_DEVICE_PATH && node->SubType == 4 &&
        (length < 6 || bytes[offset + length - 1] != 0 || bytes[offset + length - 2] != 0))
      return 0;
    offset += length;
  }
  return check.Size;
}

EFI_STATUS DeferralCheck(const EFI_DEVICE_PATH_PROTOCOL* file, BOOLEAN bootPolicy) {
  if (file == nullptr) return EFI_SUCCESS;
  const UINTN size = DeferredPathSize(file);
  DeferredEntry* match = nullptr;
  for (UINTN i = 0; i < gCount && match == nullptr; ++i) {
    // Two whole paths are the same when their sizes and bytes agree; a malformed path
    // matches the first entry.
    if (size == 0 || gEntries[i].Path == file ||
        (PathSize(gEntries[i]) == size && MemCompare(gEntries[i].Path, file, size) == 0))
      match = &gEntries[i];
  }
  if (gEndOfDxeSeen) {
    gLateImageSeen = true;
    if (match != nullptr) match->Consumed = 1;
    return EFI_SUCCESS;
  }
  if (match != nullptr || size == 0) return EFI_ACCESS_DENIED;
  void* grown = PoolResize(gCount * sizeof(DeferredEntry), (gCount + 1) * sizeof(DeferredEntry), gEntries);
  if (grown == nullptr) return EFI_ACCESS_DENIED;
  gEntries = static_cast<DeferredEntry*>(grown);
  auto* copy = static_cast<EFI_DEVICE_PATH_PROTOCOL*>(PoolDuplicate(size, file));
  if (copy == nullptr) return EFI_ACCESS_DENIED;
  gEntries[gCount] = DeferredEntry{copy, bootPolicy, 0, {}};
  ++gCount;
  return EFI_ACCESS_DENIED;
}

void DeferralEventsCreate() {
  // Without the end-of-DXE event images stay deferred; nothing else depends on it.
  EFI_EVENT endOfDxe = nullptr;
  gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, EndOfDxe, nullptr, &kEventGroupEndOfDxe, &endOfDxe);
  gReadyToLockEvent =
      ProtocolNotifyEventCreate(kDxeSmmReadyToLockProtocolGuid, TPL_CALLBACK, ReadyToLock, &gReadyToLockRegistration);
}

void DeferredImagesReset() {
  for (UINTN i = 0; i < gCount; ++i) gBS->FreePool(gEntries[i].Path);
  if (gEntries != nullptr) gBS->FreePool(gEntries);
  gEntries = nullptr;
  gCount = 0;
  gEndOfDxeSeen = false;
  gLateImageSeen = false;
  gReadyToLockEvent = nullptr;
  gReadyToLockRegistration = nullptr;
  gStatusCode = nullptr;
}

bool DeferralEndOfDxeSeen() { return gEndOfDxeSeen; }
bool DeferralLateImageSeen() { return gLateImageSeen; }
