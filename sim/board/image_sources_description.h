// The board file's "image_sources" object: devices that images come from besides the
// board's own drivers (PCI option ROMs, block media, network and load-file paths) and the
// images the boot loads from them after the drivers start.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/uefi/guid.h"

namespace sim {

enum class ImageSourceKind : std::uint8_t {
  kPciOptionRom,      // a PCI function's option ROM (EFI_PCI_IO_PROTOCOL)
  kBlockMedia,        // a disk with one partition (block I/O and/or block I/O 2)
  kNetwork,           // a network interface serving files (EFI_LOAD_FILE_PROTOCOL, MAC node)
  kFirmwareLoadFile,  // the firmware's own load-file service under its vendor path
  kFirmwareVolume,    // a firmware volume in memory (FV2 and FVB2 protocols, hand-off blocks)
};

// How a firmware volume's handle is named.
enum class VolumePathForm : std::uint8_t {
  kFvNode,        // FvVol(name)
  kMemoryMapped,  // MemMap(EfiMemoryMappedIO, base, end)
};

// The hand-off block that tells a volume was extracted from a file of its parent.
enum class ExtractionHob : std::uint8_t { kNone, kFv2, kFv3 };

struct ImageSourceDevice {
  std::string name;
  ImageSourceKind kind = ImageSourceKind::kPciOptionRom;
  std::uint8_t pci_device = 0, pci_function = 0;  // under PciRoot(0); not for kFirmwareLoadFile
  bool behind_bridge = false;                     // the function is on the bus below this bridge:
  std::uint8_t bridge_device = 0, bridge_function = 0;
  bool embedded_rom = false;                // kPciOptionRom: the embedded-ROM attribute
  bool removable = false;                   // kBlockMedia
  bool block_io = true, block_io2 = false;  // kBlockMedia: which protocols serve the media
  std::uint8_t usb_port = 0;                // kBlockMedia: a USB node on the port when non-zero
  std::uint32_t partition = 1;              // kBlockMedia: the partition the images lie on
  std::vector<std::uint8_t> mac;            // kNetwork: six bytes
  // kFirmwareVolume:
  EFI_GUID fv_name{};
  VolumePathForm path_form = VolumePathForm::kFvNode;
  bool descriptor = true;  // a record in the volume descriptor table
  bool trusted = false;    // that record's trusted attribute
  std::string parent;      // the volume it was extracted from, or empty
  ExtractionHob extraction_hob = ExtractionHob::kNone;
  bool block_parent = false;         // FVB2 ParentHandle is the parent's handle
  bool after_ready_to_boot = false;  // installed only after ready-to-boot
  // The volume lies right after this earlier volume (and `gap_pages` pages further), as
  // volumes lie back to back in flash; empty: placed on its own.
  std::string follows;
  std::uint32_t gap_pages = 0;
};

struct ImageSourceImage {
  std::string name;
  std::string device;     // an ImageSourceDevice name
  std::string file;       // the image file, relative to the firmware image directory
  std::string file_path;  // kBlockMedia, kNetwork: the file-path node's text ("\EFI\...")
  EFI_GUID file_guid{};   // kFirmwareLoadFile: the firmware-volume file node's name
};

struct ImageSourcesDescription {
  // Certificate lists (EFI_SIGNATURE_LIST files, relative to the firmware image
  // directory) enrolled as "db" when the variable store holds none.
  std::vector<std::string> db_files;
  std::vector<ImageSourceDevice> devices;
  std::vector<ImageSourceImage> images;
};

}  // namespace sim
