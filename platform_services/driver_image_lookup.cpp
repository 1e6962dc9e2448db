/*
 * Scans every handle that carries the loaded-image protocol and walks each image's device path to
 * its last node before the end node. Handles whose last node is a firmware-file media node naming
 * the wanted GUID are passed, in handle order, to the caller's visitor. LastNode limits the walk
 * to 256 nodes and rejects any node shorter than a header, and NamesFile checks the type, subtype
 * and length before it reads the GUID. The handle buffer is freed after the loop, including when
 * the visitor stops it early.
 */
#include "platform_services/driver_image_lookup.h"

#include "support/frame/driver_frame.h"
#include "support/uefi/image_protocols.h"

namespace {

constexpr UINTN kMaxPathNodes = 256;

// The last node before the end node, or null when the path is empty or malformed.
const EFI_DEVICE_PATH_PROTOCOL* LastNode(const EFI_DEVICE_PATH_PROTOCOL* node) {
  const EFI_DEVICE_PATH_PROTOCOL* last = nullptr;
  // The 256-node bound means a path with no end node gives null instead of a walk past its buffer.
  for (UINTN n = 0; node != nullptr && n < kMaxPathNodes; ++n) {
    if (IsDevicePathEnd(node)) return last;
    const UINT16 length = DevicePathNodeLength(node);
    // A length under the 4-byte header (0 included) would not move the walk forward, so the whole
    // path is rejected.
    if (length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return nullptr;
    last = node;
    node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<const UINT8*>(node) + length);
  }
  return nullptr;
}

bool NamesFile(const EFI_DEVICE_PATH_PROTOCOL* node, const EFI_GUID& file) {
  if (node == nullptr || node->Type != MEDIA_DEVICE_PATH || node->SubType != MEDIA_PIWG_FW_FILE_DP ||
      DevicePathNodeLength(node) < sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH))
    return false;
  EFI_GUID name;
  // The GUID sits right after the 4-byte node header and may be unaligned, so it is copied out
  // rather than read in place.
  __builtin_memcpy(&name, reinterpret_cast<const UINT8*>(node) + sizeof(EFI_DEVICE_PATH_PROTOCOL), sizeof name);
  return name == file;
}

}  // namespace

void DriverImagesWithFile(const EFI_GUID& file, bool (*visit)(EFI_HANDLE handle, void* context), void* context) {
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  // On failure there is no buffer to free, and nothing is visited.
  if (EfiError(gBS->LocateHandleBuffer(ByProtocol, &kLoadedImageProtocolGuid, nullptr, &count, &handles))) return;
  for (UINTN i = 0; i < count; ++i) {
    EFI_LOADED_IMAGE_PROTOCOL* image = nullptr;
    if (EfiError(gBS->HandleProtocol(handles[i], &kLoadedImageProtocolGuid, reinterpret_cast<void**>(&image))) ||
        image == nullptr)
      continue;
    if (NamesFile(LastNode(image->FilePath), file) && visit(handles[i], context)) break;
  }
  gBS->FreePool(handles);
}
