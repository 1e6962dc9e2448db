// HotPlugLocationList: the root hot-plug controllers, each as PciRoot(0x0)/Pci(dev,fn).
// The list and its device paths live as long as the driver.
#pragma once

#include "support/uefi/pci_hot_plug_init.h"

inline constexpr UINTN kHotPlugLocationMax = 32;  // 24 hub root ports, 4 SA ports, 4 HOB entries
inline constexpr UINTN kLocationPathSize = 22;
inline constexpr UINTN kHubSwitchPorts = 24;          // "PchSetup" switches cover root-port indexes 0-23
inline constexpr UINTN kPchSetupHotPlugSwitch = 591;  // + index
// An ExtraHotPlugPortHob entry e stands for hub root-port index 24 + e, the ports the
// "PchSetup" switches do not cover: device 26 (the seventh root-port controller), with the
// function its function-assignment register gives when the hub has that root port, else
// function e, the order the controller assigns its functions in when left at reset.
// Every entry thus names a port on every hub class, so the bus driver pads it.
inline constexpr UINTN kExtraEntryFirstRootPort = 24;
inline constexpr UINT8 kExtraEntryDevice = 26;

// Appends the hub root ports, SA ports and HOB entries in that order. A failed allocation
// ends it with EFI_OUT_OF_RESOURCES, keeping what was appended.
EFI_STATUS LocationListBuild(const void* extraHotPlugPortPayload, UINTN payloadSize);

UINT64 LocationCount();
EFI_HPC_LOCATION* LocationList();

// Empties the list without freeing its paths (which belong to the driver for life).
void LocationListForget();
// Frees the device paths of the list and empties it.
void LocationListFree();
