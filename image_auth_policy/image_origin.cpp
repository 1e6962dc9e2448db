#include "image_auth_policy/image_origin.h"

#include "image_auth_policy/trusted_fv_list.h"
#include "support/devpath/device_path_text.h"
#include "support/frame/driver_frame.h"
#include "support/lib/mem.h"
#include "support/uefi/image_source_protocols.h"

namespace {

using Node = const EFI_DEVICE_PATH_PROTOCOL;
using Classifier = ImageOrigin (*)(Node* path, Node* node);

Node* NextNode(Node* node) {
  return reinterpret_cast<Node*>(reinterpret_cast<const UINT8*>(node) + DevicePathNodeLength(node));
}

bool Is(Node* node, UINT8 type, UINT8 subType) { return node->Type == type && node->SubType == subType; }

// LocateDevicePath on a copy of the path pointer, then HandleProtocol on the handle found.
bool Locate(const EFI_GUID& protocol, Node* path, Node** remaining, EFI_HANDLE* handle, VOID** interface) {
  EFI_DEVICE_PATH_PROTOCOL* cursor = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(path);
  if (EfiError(gBS->LocateDevicePath(&protocol, &cursor, handle))) return false;
  if (EfiError(gBS->HandleProtocol(*handle, &protocol, interface)) || *interface == nullptr) return false;
  *remaining = cursor;
  return true;
}

// A file in a firmware volume: the path after the volume node(s) must be exactly the
// file node and the end, and the volume must be trusted.
ImageOrigin FvFileClassifier(Node* path, Node* node) {
  Node* remaining = nullptr;
  EFI_HANDLE handle = nullptr;
  VOID* interface = nullptr;
  if (!Locate(kFirmwareVolume2ProtocolGuid, path, &remaining, &handle, &interface)) return OriginUnknown;
  Node* file = NextNode(node);
  while (Is(file, MEDIA_DEVICE_PATH, 7)) file = NextNode(file);
  if (remaining != file || !Is(file, MEDIA_DEVICE_PATH, 6) || !IsDevicePathEnd(NextNode(file))) return OriginUnknown;
  return TrustedFvListContains(handle) ? OriginFirmware : OriginUnknown;
}

// A PCI option ROM: embedded in the platform firmware, or a device's own.
ImageOrigin PciRomClassifier(Node* path, Node* node) {
  Node* remaining = nullptr;
  EFI_HANDLE handle = nullptr;
  VOID* interface = nullptr;
  if (!Locate(kPciIoProtocolGuid, path, &remaining, &handle, &interface)) return OriginUnknown;
  if (remaining != node || !IsDevicePathEnd(NextNode(node))) return OriginUnknown;
  auto* pciIo = static_cast<EFI_PCI_IO_PROTOCOL*>(interface);
  UINT64 attributes = 0;
  if (EfiError(pciIo->Attributes(pciIo, EfiPciIoAttributeOperationGet, 0, &attributes))) return OriginUnknown;
  return (attributes & EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM) != 0 ? OriginFirmware : OriginOptionRom;
}

ImageOrigin MemoryMappedClassifier(Node* path, Node* node) {
  const ImageOrigin origin = PciRomClassifier(path, node);
  return origin != OriginUnknown ? origin : FvFileClassifier(path, node);
}

ImageOrigin MediaOf(const EFI_BLOCK_IO_MEDIA* media) {
  if (media == nullptr) return OriginUnknown;
  return media->RemovableMedia ? OriginRemovable : OriginFixed;
}

ImageOrigin BlockMediaClassifier(Node* path, Node*) {
  Node* remaining = nullptr;
  EFI_HANDLE handle = nullptr;
  VOID* interface = nullptr;
  if (Locate(kBlockIoProtocolGuid, path, &remaining, &handle, &interface))
    return MediaOf(static_cast<EFI_BLOCK_IO_PROTOCOL*>(interface)->Media);
  if (Locate(kBlockIo2ProtocolGuid, path, &remaining, &handle, &interface))
    return MediaOf(static_cast<EFI_BLOCK_IO2_PROTOCOL*>(interface)->Media);
  return OriginUnknown;
}

// The platform's own load-file service: a vendor node with its GUID first on the path,
// served by a load-file handle, optionally followed by one firmware-volume file node.
ImageOrigin VendorLoadFileClassifier(Node* path, Node* node) {
  constexpr UINT16 kVendorNodeLength = 20;
  if (node != path || DevicePathNodeLength(node) != kVendorNodeLength) return OriginUnknown;
  EFI_GUID vendor;
  MemMove(&vendor, reinterpret_cast<const UINT8*>(node) + 4, sizeof(vendor));
  if (vendor != kFirmwareLoadFileVendorGuid) return OriginUnknown;
  Node* remaining = nullptr;
  EFI_HANDLE handle = nullptr;
  VOID* interface = nullptr;
  if (!Locate(kLoadFileProtocolGuid, path, &remaining, &handle, &interface)) return OriginUnknown;
  Node* next = NextNode(node);
  if (remaining != next) return OriginUnknown;
  if (Is(next, MEDIA_DEVICE_PATH, 6)) next = NextNode(next);
  return IsDevicePathEnd(next) ? OriginFirmware : OriginUnknown;
}

ImageOrigin NetworkClassifier(Node*, Node*) { return OriginRemovable; }

struct ClassifierRow {
  UINT8 Type;
  UINT8 SubType;
  Classifier Classify;
};

constexpr ClassifierRow kClassifiers[] = {
    {MEDIA_DEVICE_PATH, 7, FvFileClassifier},           // firmware-volume
    {HARDWARE_DEVICE_PATH, 3, MemoryMappedClassifier},  // memory-mapped
    {MEDIA_DEVICE_PATH, 8, PciRomClassifier},           // relative offset range
    {MEDIA_DEVICE_PATH, 4, BlockMediaClassifier},       // file path
    {MEDIA_DEVICE_PATH, 3, VendorLoadFileClassifier},   // vendor-defined media
    {MESSAGING_DEVICE_PATH, 11, NetworkClassifier},     // MAC address
};

}  // namespace

ImageOrigin ClassifyImageOrigin(const EFI_DEVICE_PATH_PROTOCOL* devicePath) {
  // The path is walked only once it is known to end within the largest path size, so no
  // classifier steps past its end node.
  if (devicePath == nullptr || DevicePathCheck(devicePath, kDevicePathMaxSize).Fault != DevicePathFault::kNone)
    return OriginUnknown;
  for (Node* node = devicePath; !IsDevicePathEnd(node); node = NextNode(node))
    for (const ClassifierRow& row : kClassifiers)
      if (Is(node, row.Type, row.SubType)) return row.Classify(devicePath, node);
  return OriginUnknown;
}
