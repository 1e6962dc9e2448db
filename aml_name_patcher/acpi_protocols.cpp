#include "aml_name_patcher/acpi_protocols.h"

#include "support/frame/driver_frame.h"
#include "support/uefi/guids.h"

EFI_ACPI_TABLE_PROTOCOL* gAcpiTableProtocol = nullptr;
EFI_ACPI_SDT_PROTOCOL* gAcpiSdtProtocol = nullptr;

void AcpiProtocolsLocate() {
  // LocateProtocol leaves the pointer untouched or null when the protocol is absent; its
  // status adds nothing to that, so it is not examined.
  if (gAcpiTableProtocol == nullptr) {
    void* found = nullptr;
    gBS->LocateProtocol(&kAcpiTableProtocolGuid, nullptr, &found);
    gAcpiTableProtocol = static_cast<EFI_ACPI_TABLE_PROTOCOL*>(found);
  }
  if (gAcpiSdtProtocol == nullptr) {
    void* found = nullptr;
    gBS->LocateProtocol(&kAcpiSdtProtocolGuid, nullptr, &found);
    gAcpiSdtProtocol = static_cast<EFI_ACPI_SDT_PROTOCOL*>(found);
  }
}

void AcpiProtocolsForget() {
  gAcpiTableProtocol = nullptr;
  gAcpiSdtProtocol = nullptr;
}
