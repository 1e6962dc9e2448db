// Images served by EFI_LOAD_FILE_PROTOCOL: a network interface
// (PciRoot(0)/Pci(d,f)/MAC(...), images named by a file-path node after it) or the
// firmware's own load-file service under its vendor media path (images named by a
// firmware-volume file node). `LoadFile` serves each image by the path that follows the
// device's own.
#pragma once

#include <map>
#include <memory>

#include "sim/image_sources/source_device.h"
#include "support/uefi/image_source_protocols.h"

namespace sim {

class LoadFileSource : public SourceDevice {
 public:
  explicit LoadFileSource(const ImageSourceDevice& description);
  devpath::Bytes AddImage(const ImageSourceImage& image, const std::vector<std::uint8_t>& bytes) override;
  void Install(DxeCore& core) override;
  std::string Origin() const override;

 private:
  struct Instance {
    EFI_LOAD_FILE_PROTOCOL protocol{};  // first, so This is the instance
    const LoadFileSource* owner = nullptr;
  };
  static EFI_STATUS EFIAPI LoadFile(EFI_LOAD_FILE_PROTOCOL* This, const EFI_DEVICE_PATH_PROTOCOL* path,
                                    BOOLEAN bootPolicy, UINTN* size, VOID* buffer);

  ImageSourceDevice description_;
  devpath::Bytes path_;
  std::map<devpath::Bytes, std::vector<std::uint8_t>> files_;  // by the path after the device's
  std::unique_ptr<Instance> instance_;
};

}  // namespace sim
