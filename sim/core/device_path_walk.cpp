/*
 * Measures a device path by stepping from node to node by each node's own length until it reaches
 * an end-type node.
 */
#include "sim/core/device_path_walk.h"

namespace sim {

bool DevicePathBodySize(const EFI_DEVICE_PATH_PROTOCOL* path, std::uint64_t* size) {
  if (path == nullptr) return false;
  const auto* bytes = reinterpret_cast<const UINT8*>(path);
  std::uint64_t offset = 0;
  for (;;) {
    if (offset + sizeof(EFI_DEVICE_PATH_PROTOCOL) > kMaxDevicePathBytes) return false;
    const auto* node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(bytes + offset);
    // Two 8-byte nodes followed by an end node give a size of 16.
    if (node->Type == END_DEVICE_PATH_TYPE) {
      *size = offset;
      return true;
    }
    const UINT16 length = DevicePathNodeLength(node);
    // A zero length would never advance the offset, so such nodes end the walk with false.
    if (length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return false;
    offset += length;
  }
}

}  // namespace sim
