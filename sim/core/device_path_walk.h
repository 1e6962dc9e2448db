// Bounded walking of caller-supplied device paths (UEFI 2.10 section 10.2): node
// lengths are checked and the walk stops at a size limit, so a path without an end
// node or with a zero-length node is reported instead of read past.
#pragma once

#include <cstdint>

#include "support/uefi/device_path.h"

namespace sim {

inline constexpr std::uint64_t kMaxDevicePathBytes = 64 * 1024;

// Bytes before the first end node (of either end subtype). False when the path is
// null, has a node shorter than its 4-byte header, or runs past kMaxDevicePathBytes.
bool DevicePathBodySize(const EFI_DEVICE_PATH_PROTOCOL* path, std::uint64_t* size);

}  // namespace sim
