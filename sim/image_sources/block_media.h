// A disk with one GPT partition that images are read from: the disk's handle has
// PciRoot(0)/Pci(d,f)[/USB(p,0)], the partition's handle that path with its hard-drive
// node, and each carries EFI_BLOCK_IO_PROTOCOL, EFI_BLOCK_IO2_PROTOCOL or both, as the
// board says, with media that report the board's removable flag. Images are files on the
// partition: partition path plus a file-path node.
#pragma once

#include "sim/image_sources/source_device.h"
#include "support/uefi/image_source_protocols.h"

namespace sim {

class BlockMedia : public SourceDevice {
 public:
  explicit BlockMedia(const ImageSourceDevice& description);
  devpath::Bytes AddImage(const ImageSourceImage& image, const std::vector<std::uint8_t>& bytes) override;
  void Install(DxeCore& core) override;
  std::string Origin() const override;

  const devpath::Bytes& DiskPath() const { return disk_path_; }
  const devpath::Bytes& PartitionPath() const { return partition_path_; }

 private:
  struct Level {  // the disk or its partition
    EFI_BLOCK_IO_MEDIA media{};
    EFI_BLOCK_IO_PROTOCOL io{};
    EFI_BLOCK_IO2_PROTOCOL io2{};
  };
  void InstallLevel(DxeCore& core, const devpath::Bytes& path, Level* level);

  ImageSourceDevice description_;
  devpath::Bytes disk_path_, partition_path_;
  Level disk_{}, partition_{};
};

}  // namespace sim
