// Device-path nodes as bytes (UEFI 2.10 section 10.3), for the devices images come from:
// each builder returns one node with its 4-byte header; Join closes a path with the end
// node.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/uefi/device_path.h"
#include "support/uefi/guid.h"

namespace sim::devpath {

using Bytes = std::vector<std::uint8_t>;

Bytes Node(std::uint8_t type, std::uint8_t subType, const Bytes& payload);
Bytes PciRoot(std::uint32_t uid);                                                // ACPI (2, 1), PNP0A03
Bytes Pci(std::uint8_t device, std::uint8_t function);                           // (1, 1)
Bytes MemoryMapped(std::uint32_t type, std::uint64_t start, std::uint64_t end);  // (1, 3)
Bytes Usb(std::uint8_t port, std::uint8_t interface);                            // (3, 5)
Bytes Mac(const std::vector<std::uint8_t>& mac, std::uint8_t ifType);            // (3, 11)
// (4, 1) a GPT partition: number, start and size in blocks, the partition GUID.
Bytes HardDrive(std::uint32_t number, std::uint64_t start, std::uint64_t blocks, const EFI_GUID& signature);
Bytes FilePath(const std::string& ascii);                      // (4, 4), UTF-16 with its NUL
Bytes VendorMedia(const EFI_GUID& vendor);                     // (4, 3), no vendor data
Bytes FvFile(const EFI_GUID& file);                            // (4, 6)
Bytes FvVolume(const EFI_GUID& volume);                        // (4, 7)
Bytes RelativeOffset(std::uint64_t start, std::uint64_t end);  // (4, 8)

// PciRoot(0), the bridge when the device has one, and the device's own PCI node.
struct PciLocation {
  std::uint8_t device, function;
  bool behind_bridge;
  std::uint8_t bridge_device, bridge_function;
};
Bytes PciFunctionPath(const PciLocation& at);

// The nodes one after another, closed by the end node.
Bytes Join(std::initializer_list<Bytes> nodes);
// `path` (closed by its end node) with `node` put before the end node.
Bytes Append(const Bytes& path, const Bytes& node);

inline const EFI_DEVICE_PATH_PROTOCOL* AsPath(const Bytes& bytes) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(bytes.data());
}

}  // namespace sim::devpath
