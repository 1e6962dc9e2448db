// The PCI hot-plug initialization protocol of this platform and the record it lives in.
#pragma once

#include "support/uefi/pci_hot_plug_init.h"

inline constexpr UINT64 kHotPlugInitSignature = 0x504C5547;  // "GULP" in the low four bytes

struct HotPlugInitInstance {
  UINT64 signature;
  EFI_HANDLE handle;
  EFI_PCI_HOT_PLUG_INIT_PROTOCOL protocol;
};

EFI_STATUS EFIAPI HotPlugGetRootHpcList(EFI_PCI_HOT_PLUG_INIT_PROTOCOL* This, UINTN* HpcCount,
                                        EFI_HPC_LOCATION** HpcList);
EFI_STATUS EFIAPI HotPlugInitializeRootHpc(EFI_PCI_HOT_PLUG_INIT_PROTOCOL* This,
                                           EFI_DEVICE_PATH_PROTOCOL* HpcDevicePath, UINT64 HpcPciAddress,
                                           EFI_EVENT Event, EFI_HPC_STATE* HpcState);
EFI_STATUS EFIAPI HotPlugGetResourcePadding(EFI_PCI_HOT_PLUG_INIT_PROTOCOL* This,
                                            EFI_DEVICE_PATH_PROTOCOL* HpcDevicePath, UINT64 HpcPciAddress,
                                            EFI_HPC_STATE* HpcState, VOID** Padding,
                                            EFI_HPC_PADDING_ATTRIBUTES* Attributes);

// The address key of a port: bit 32 cleared when the path's text begins "PciRoot(0x0)" or
// "PcieRoot(0x0)", set when it begins "PciRoot(0x1)" or "PcieRoot(0x1)", else the address
// as passed.
UINT64 AddressKeyFromText(const CHAR16* text, UINT64 address);

// Empties the padding tables (PaddingCache and DownstreamBusTable).
void PaddingTablesClear();
