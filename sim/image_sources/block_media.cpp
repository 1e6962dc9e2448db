/*
 * Builds two device-path levels, a whole disk and its one GPT partition, each with its own
 * block-I/O media and protocol structures, and installs them in a DxeCore. The constructor derives
 * both paths from the board description and fills in the media. AddImage then names each image as
 * a file node under the partition path. Install puts the disk handle in before the partition
 * handle. Each protocol's Media points into the same Level, so the Level objects must keep their
 * addresses while installed.
 */
#include "sim/image_sources/block_media.h"

namespace sim {

namespace {

constexpr UINT32 kBlockSize = 512;
constexpr UINT64 kDiskBlocks = 0x100000;      // 512 MiB
constexpr UINT64 kPartitionStart = 2048;      // the first aligned block after the GPT
constexpr UINT64 kPartitionBlocks = 0x40000;  // 128 MiB

}  // namespace

BlockMedia::BlockMedia(const ImageSourceDevice& description) : description_(description) {
  devpath::Bytes disk = PciPath(description);
  // A usb_port of 0 means no USB node, so the disk path stays PCI-only.
  if (description.usb_port != 0) disk = devpath::Append(disk, devpath::Usb(description.usb_port, 0));
  disk_path_ = disk;
  // The partition's unique GUID names its device and number, so every partition differs.
  EFI_GUID signature = "6B2F5E0A-3C1D-4E8F-9A7B-000000000000"_guid;
  // The last three bytes of Data4 are overwritten. The partition number is cut to 8 bits, so
  // partitions 1 and 257 on the same PCI function would get the same GUID.
  signature.Data4[5] = description.pci_device;
  signature.Data4[6] = description.pci_function;
  signature.Data4[7] = static_cast<UINT8>(description.partition);
  partition_path_ = devpath::Append(
      disk_path_, devpath::HardDrive(description.partition, kPartitionStart, kPartitionBlocks, signature));
  // Both levels get the same media and revision setup. Their io and io2 each point at their own
  // Level's media, so the disk and the partition report separate LastBlock values.
  for (Level* level : {&disk_, &partition_}) {
    level->media.MediaId = 1;
    level->media.RemovableMedia = description.removable ? 1 : 0;
    level->media.MediaPresent = 1;
    level->media.BlockSize = kBlockSize;
    level->media.IoAlign = 1;
    level->io.Revision = 0x00020031;  // EFI_BLOCK_IO_PROTOCOL_REVISION3
    level->io.Media = &level->media;
    level->io2.Media = &level->media;
  }
  // LastBlock is the index of the last block, not a count: 0x100000 blocks give 0xFFFFF, and the
  // partition's 0x40000 give 0x3FFFF.
  disk_.media.LastBlock = kDiskBlocks - 1;
  partition_.media.LogicalPartition = 1;
  partition_.media.LastBlock = kPartitionBlocks - 1;
}

// The image bytes are not used, because only the file's device path is built here: partition path,
// then a file-path node, then the end node.
devpath::Bytes BlockMedia::AddImage(const ImageSourceImage& image, const std::vector<std::uint8_t>&) {
  return devpath::Append(partition_path_, devpath::FilePath(image.file_path));
}

void BlockMedia::InstallLevel(DxeCore& core, const devpath::Bytes& path, Level* level) {
  // The block_io flag decides which protocol goes in with the device path. Block I/O 2 is added to
  // the same handle only when both flags are set. With block_io false, block I/O 2 alone is
  // installed, which matches the last case in Origin.
  EFI_HANDLE handle = description_.block_io ? InstallPath(core, path, kBlockIoProtocolGuid, &level->io)
                                            : InstallPath(core, path, kBlockIo2ProtocolGuid, &level->io2);
  if (handle != nullptr && description_.block_io && description_.block_io2)
    core.InstallProtocol(handle, kBlockIo2ProtocolGuid, &level->io2);
}

void BlockMedia::Install(DxeCore& core) {
  InstallLevel(core, disk_path_, &disk_);
  InstallLevel(core, partition_path_, &partition_);
}

std::string BlockMedia::Origin() const {
  std::string protocols = description_.block_io && description_.block_io2 ? "block I/O and block I/O 2"
                          : description_.block_io                         ? "block I/O"
                                                                          : "block I/O 2";
  return std::string(description_.removable ? "removable medium" : "fixed disk") + " (" + protocols + ")";
}

}  // namespace sim
