/*
 * Supplies the load-source veto, the measurement handler and a reset of their cached protocols.
 * VetoHandler refuses an image only when the veto protocol answers successfully with 1.
 * MeasureHandler parses the buffer's headers through BoundedImageRead and refuses images that
 * fail. It then skips firmware-origin images and hands the rest to the measurement service,
 * measuring their disk first when TCG is installed or the configuration token asks for it.
 */
#include "image_auth_policy/load_source_handlers.h"

#include "image_auth_policy/deferred_images.h"
#include "image_auth_policy/image_info.h"
#include "image_auth_policy/image_origin.h"
#include "support/frame/driver_frame.h"
#include "support/lib/lookup.h"
#include "support/lib/pool.h"
#include "support/uefi/image_policy_protocols.h"
#include "support/uefi/image_source_protocols.h"
#include "support/uefi/tcg.h"

namespace {

ProtocolCache gVeto{&kLoadSourceVetoProtocolGuid, nullptr};
ProtocolCache gMeasure{&kImageMeasureProtocolGuid, nullptr};
ProtocolCache gPcd{&kPcdTokenProtocolGuid, nullptr};

constexpr UINT8 kHardDriveSubType = 1;

// Measures the disk the image comes from: the path cut at its first hard-drive node whose
// prefix is a block device the measurement service accepts.
void MeasureDiskOf(ImageMeasureProtocol* measure, const EFI_DEVICE_PATH_PROTOCOL* file, UINTN size) {
  // Works on a copy because hard-drive nodes are rewritten in place while measuring, and the
  // caller's path is const.
  auto* copy = static_cast<UINT8*>(PoolDuplicate(size, file));
  if (copy == nullptr) return;
  for (UINTN offset = 0; offset < size;) {
    auto* node = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(copy + offset);
    if (IsDevicePathEnd(node)) break;
    const UINTN length = DevicePathNodeLength(node);
    if (node->Type == MEDIA_DEVICE_PATH && node->SubType == kHardDriveSubType) {
      // The partition node becomes a whole end node for as long as the disk is looked
      // up and measured, so the service walks a well-formed path.
      const UINT8 lengthBytes[2] = {node->Length[0], node->Length[1]};
      node->Type = END_DEVICE_PATH_TYPE;
      node->SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
      node->Length[0] = sizeof(EFI_DEVICE_PATH_PROTOCOL);
      node->Length[1] = 0;
      auto* disk = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(copy);
      EFI_DEVICE_PATH_PROTOCOL* remaining = disk;
      EFI_HANDLE handle = nullptr;
      bool measured = false;
      if (!EfiError(gBS->LocateDevicePath(&kBlockIoProtocolGuid, &remaining, &handle)))
        measured = !EfiError(measure->MeasureDisk(disk));
      // Restoring the node keeps the copy walkable; `length` was read before the edit, so the next
      // offset is still right.
      node->Type = MEDIA_DEVICE_PATH;
      node->SubType = kHardDriveSubType;
      node->Length[0] = lengthBytes[0];
      node->Length[1] = lengthBytes[1];
      // Only the first disk the service accepts is measured; a refused prefix moves the walk on to
      // the next hard-drive node.
      if (measured) break;
    }
    offset += length;
  }
  gBS->FreePool(copy);
}

}  // namespace

EFI_STATUS VetoHandler(UINT32, const EFI_DEVICE_PATH_PROTOCOL* file, VOID*, UINTN, BOOLEAN) {
  if (file == nullptr) return EFI_SUCCESS;
  auto* veto = ProtocolCacheGetAs<LoadSourceVetoProtocol>(gVeto);
  if (veto == nullptr) return EFI_SUCCESS;
  UINT32 result = 0;
  const EFI_STATUS status = veto->CheckDevicePath(veto, file, &result);
  // Any failure of the veto service lets the image through.
  return status == EFI_SUCCESS && result == 1 ? EFI_SECURITY_VIOLATION : EFI_SUCCESS;
}

EFI_STATUS MeasureHandler(UINT32, const EFI_DEVICE_PATH_PROTOCOL* file, VOID* fileBuffer, UINTN fileSize, BOOLEAN) {
  auto* measure = ProtocolCacheGetAs<ImageMeasureProtocol>(gMeasure);
  if (measure == nullptr) return EFI_SUCCESS;
  ImageBuffer buffer{static_cast<const UINT8*>(fileBuffer), fileSize};
  ImageContext context{};
  context.ReadFile = BoundedImageRead;
  context.Handle = &buffer;
  const EFI_STATUS info = ReadImageInfo(&context);
  if (EfiError(info)) return info;
  // Firmware images pass after the header check, without measurement.
  if (file != nullptr && ClassifyImageOrigin(file) == OriginFirmware) return EFI_SUCCESS;

  // A path of size 0 yields no copy: no disk is measured, and the image is measured with a null
  // path.
  const UINTN size = file == nullptr ? 0 : DeferredPathSize(file);
  EFI_DEVICE_PATH_PROTOCOL* copy =
      size == 0 ? nullptr : static_cast<EFI_DEVICE_PATH_PROTOCOL*>(PoolDuplicate(size, file));
  VOID* tcg = nullptr;
  const bool tcgPresent = !EfiError(gBS->LocateProtocol(&kTcgProtocolGuid, nullptr, &tcg));
  auto* pcd = ProtocolCacheGetAs<PCD_TOKEN_PROTOCOL>(gPcd);
  const bool always = pcd != nullptr && pcd->GetBool(kMeasureDiskAlwaysToken) != 0;
  if (copy != nullptr && (always || tcgPresent)) MeasureDiskOf(measure, copy, size);
  // The measurement result is not checked; the handler succeeds once the headers have parsed.
  measure->MeasurePeImage(0, fileBuffer, fileSize, context.ImageAddress, context.ImageType, 0, copy);
  if (copy != nullptr) gBS->FreePool(copy);
  return EFI_SUCCESS;
}

void LoadSourceHandlersReset() {
  gVeto.interface = nullptr;
  gMeasure.interface = nullptr;
  gPcd.interface = nullptr;
}
