// A PCI function with an option ROM: EFI_PCI_IO_PROTOCOL on PciRoot(0)/Pci(d,f), its
// RomImage holding the images one after another, each named by a relative-offset node
// over its bytes. `Attributes` reports the embedded-ROM attribute when the board says
// the ROM is part of the platform firmware.
#pragma once

#include <memory>

#include "sim/image_sources/source_device.h"
#include "support/uefi/image_source_protocols.h"

namespace sim {

class PciOptionRom : public SourceDevice {
 public:
  explicit PciOptionRom(const ImageSourceDevice& description);
  devpath::Bytes AddImage(const ImageSourceImage& image, const std::vector<std::uint8_t>& bytes) override;
  void Install(DxeCore& core) override;
  std::string Origin() const override;

  // The attributes Get reports: the embedded-ROM bit or none.
  UINT64 Attributes() const;

 private:
  struct Instance {
    EFI_PCI_IO_PROTOCOL io{};  // first, so This is the instance
    const PciOptionRom* owner = nullptr;
  };
  static EFI_STATUS EFIAPI AttributesCall(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION operation,
                                          UINT64 attributes, UINT64* result);

  ImageSourceDevice description_;
  devpath::Bytes path_;
  std::vector<std::uint8_t> rom_;
  std::unique_ptr<Instance> instance_;
};

}  // namespace sim
