// LoadImage as a DXE core does it: the file's bytes (given, or read from the device the
// path names), the security services consulted (security2 with the file buffer; the
// security service when no buffer could be had), then the image placed in memory with
// its loaded-image protocols on a new handle. The simulator runs only the board's own
// drivers, so StartImage stays unsupported: a loaded image is placed, never run.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "support/uefi/device_path.h"
#include "support/uefi/status.h"
#include "support/uefi/tables.h"

namespace sim {

class DxeCore;

// Reads the file a device path names (the firmware-volume, load-file or file-system
// protocol behind it); false when nothing there can be read.
using ImageFileReader = std::function<bool(const EFI_DEVICE_PATH_PROTOCOL* path, std::vector<std::uint8_t>* bytes)>;

inline constexpr EFI_GUID kLoadedImageDevicePathProtocolGuid = "BC62157E-3E33-4FEC-9920-2D3B36D750DF"_guid;

// The boot service. Statuses: INVALID_PARAMETER (no image handle or parent), NOT_FOUND
// (neither buffer nor readable file), the security services' error (nothing loaded,
// except SECURITY_VIOLATION, which loads the image and returns its handle as UEFI
// asks), LOAD_ERROR (not a PE32+ image), UNSUPPORTED (another machine or subsystem),
// OUT_OF_RESOURCES.
EFI_STATUS CoreLoadImage(DxeCore& core, const ImageFileReader& reader, BOOLEAN bootPolicy, EFI_HANDLE parent,
                         const EFI_DEVICE_PATH_PROTOCOL* path, const void* buffer, UINTN size, EFI_HANDLE* image);

}  // namespace sim
