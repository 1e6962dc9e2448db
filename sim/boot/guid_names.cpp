/*
 * Turns a GUID into a readable name for the boot report. A fixed table pairs the GUIDs of
 * protocols, event groups and configuration tables with names. GuidName scans that table in order
 * and falls back to GuidToText's registry form when no row matches. The table is constexpr, so it
 * is built at compile time and never changes at run time.
 */
#include "sim/boot/guid_names.h"

#include "sim/board/guid_text.h"
#include "support/uefi/guids.h"
#include "support/uefi/image_policy_protocols.h"
#include "support/uefi/pci_hot_plug_init.h"
#include "support/uefi/security_protocols.h"
#include "support/uefi/signature_service.h"

namespace sim {

namespace {

// One table row. `name` points at a string literal, so it stays valid for as long as the program
// runs.
struct Named {
  EFI_GUID guid;
  const char* name;
};

// The lookup is a linear scan, so if a GUID appeared twice the first row would win. Two rows use
// registry-form literals instead of named constants.
constexpr Named kNames[] = {
    {kPcdTokenProtocolGuid, "PcdTokenProtocol"},
    {kPiPcdProtocolGuid, "EFI_PCD_PROTOCOL"},
    {kLoadedImageProtocolGuid, "EFI_LOADED_IMAGE_PROTOCOL"},
    {kDevicePathProtocolGuid, "EFI_DEVICE_PATH_PROTOCOL"},
    {kAcpiTableProtocolGuid, "EFI_ACPI_TABLE_PROTOCOL"},
    {kAcpiSdtProtocolGuid, "EFI_ACPI_SDT_PROTOCOL"},
    {kS3SaveStateProtocolGuid, "EFI_S3_SAVE_STATE_PROTOCOL"},
    {kPciEnumerationCompleteProtocolGuid, "EFI_PCI_ENUMERATION_COMPLETE_PROTOCOL"},
    {kSecurityArchProtocolGuid, "EFI_SECURITY_ARCH_PROTOCOL"},
    {kSecurity2ArchProtocolGuid, "EFI_SECURITY2_ARCH_PROTOCOL"},
    {kDeferredImageLoadProtocolGuid, "EFI_DEFERRED_IMAGE_LOAD_PROTOCOL"},
    {kSignatureServiceProtocolGuid, "SignatureServiceProtocol"},
    {kPolicyStartProtocolGuid, "PolicyStartProtocol"},
    {kDxeSmmReadyToLockProtocolGuid, "EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL"},
    {kPciHotPlugInitProtocolGuid, "EFI_PCI_HOT_PLUG_INIT_PROTOCOL"},
    {"2E058B2B-EDC1-4431-87D9-C6C4EA102BE3"_guid, "PlatformNvsBlockProtocol"},
    {"78DBCABF-C544-4E6F-AF3A-7117D9424ED1"_guid, "BoardHooksProtocol"},
    {kEventGroupReadyToBoot, "ReadyToBoot"},
    {kEventGroupEndOfDxe, "EndOfDxe"},
    {kEventGroupExitBootServices, "ExitBootServices"},
    {kEventGroupVirtualAddressChange, "VirtualAddressChange"},
    {kEventGroupLegacyBoot, "LegacyBoot"},
    {kHobListGuid, "HobList"},
    {kDxeServicesTableGuid, "DxeServicesTable"},
    {kAcpi10TableGuid, "Acpi10Table"},
    {kAcpi20TableGuid, "Acpi20Table"},
};

}  // namespace

// Returns a new string built either from the matching row's name or from GuidToText.
std::string GuidName(const EFI_GUID& guid) {
  for (const Named& n : kNames)
    if (n.guid == guid) return n.name;
  return GuidToText(guid);
}

}  // namespace sim
