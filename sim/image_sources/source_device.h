// One device images come from. The boot's image sources hand it each image placed on it
// (it answers with the image's device path) and then install it: its device paths and
// protocols on handles of the core.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/board/image_sources_description.h"
#include "sim/core/dxe_core.h"
#include "sim/image_sources/device_path_bytes.h"

namespace sim {

class SourceDevice {
 public:
  virtual ~SourceDevice() = default;
  // The device path LoadImage is given for `image`, whose file holds `bytes`.
  virtual devpath::Bytes AddImage(const ImageSourceImage& image, const std::vector<std::uint8_t>& bytes) = 0;
  virtual void Install(DxeCore& core) = 0;
  // How the report names the origin the board gave the device ("option ROM", ...).
  virtual std::string Origin() const = 0;

 protected:
  static devpath::Bytes PciPath(const ImageSourceDevice& d) {
    return devpath::PciFunctionPath(
        {d.pci_device, d.pci_function, d.behind_bridge, d.bridge_device, d.bridge_function});
  }
  // A new handle with `path` (which must stay where it is) as its device path and
  // `protocol` on it; returns the handle.
  static EFI_HANDLE InstallPath(DxeCore& core, const devpath::Bytes& path, const EFI_GUID& protocol, void* iface);
};

}  // namespace sim
