/*
 * Gives source devices their handles and serves option-ROM images over PCI I/O. InstallPath,
 * shared by the devices, puts a device path and then one protocol on a new handle. PciOptionRom
 * appends each image to one ROM buffer and names it by its byte range, and its attributes callback
 * reports or accepts only the embedded-ROM attribute.
 */
#include "sim/image_sources/pci_option_rom.h"

#include "support/uefi/guids.h"

namespace sim {

EFI_HANDLE SourceDevice::InstallPath(DxeCore& core, const devpath::Bytes& path, const EFI_GUID& protocol, void* iface) {
  // The protocol is added only when installing the device path gave a handle; otherwise null is
  // returned and nothing more is installed.
  EFI_HANDLE handle = core.InstallProtocol(nullptr, kDevicePathProtocolGuid, const_cast<std::uint8_t*>(path.data()));
  if (handle != nullptr) core.InstallProtocol(handle, protocol, iface);
  return handle;
}

PciOptionRom::PciOptionRom(const ImageSourceDevice& description)
    : description_(description), path_(PciPath(description)), instance_(std::make_unique<Instance>()) {
  instance_->owner = this;
  instance_->io.Attributes = AttributesCall;
}

devpath::Bytes PciOptionRom::AddImage(const ImageSourceImage&, const std::vector<std::uint8_t>& bytes) {
  const std::uint64_t start = rom_.size();
  rom_.insert(rom_.end(), bytes.begin(), bytes.end());
  // The range is inclusive: a first image of 1000 bytes is 0..999, and a following one of 500
  // bytes is 1000..1499.
  return devpath::Append(path_, devpath::RelativeOffset(start, rom_.size() - 1));
}

void PciOptionRom::Install(DxeCore& core) {
  // Size and pointer are taken here, so every AddImage must come before Install.
  instance_->io.RomSize = rom_.size();
  instance_->io.RomImage = rom_.empty() ? nullptr : rom_.data();
  InstallPath(core, path_, kPciIoProtocolGuid, &instance_->io);
}

std::string PciOptionRom::Origin() const { return description_.embedded_rom ? "embedded option ROM" : "option ROM"; }

UINT64 PciOptionRom::Attributes() const { return description_.embedded_rom ? EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM : 0; }

EFI_STATUS EFIAPI PciOptionRom::AttributesCall(EFI_PCI_IO_PROTOCOL* This,
                                               EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION operation, UINT64 attributes,
                                               UINT64* result) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  const PciOptionRom& rom = *reinterpret_cast<Instance*>(This)->owner;
  switch (operation) {
    case EfiPciIoAttributeOperationGet:
    case EfiPciIoAttributeOperationSupported:
      if (result == nullptr) return EFI_INVALID_PARAMETER;
      *result = rom.Attributes();
      return EFI_SUCCESS;
    case EfiPciIoAttributeOperationSet:
    case EfiPciIoAttributeOperationEnable:
    case EfiPciIoAttributeOperationDisable:
      // Only what the function has can be asked for; it has nothing to switch.
      return (attributes & ~rom.Attributes()) == 0 ? EFI_SUCCESS : EFI_UNSUPPORTED;
  }
  // Operations outside the five handled ones are reported as invalid.
  return EFI_INVALID_PARAMETER;
}

}  // namespace sim
