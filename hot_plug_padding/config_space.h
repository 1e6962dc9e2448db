// Configuration reads of the functions below root bridge 0 or 1, through the PCI Express
// window (root bridge 1 lies 0x10000000 above root bridge 0).
#pragma once

#include "hot_plug_padding/pcie_capability.h"

struct PciFunction {
  UINT8 rootBridge;  // 0 or 1
  UINT8 bus, device, function;
};

UINT8 ConfigRead8(const PciFunction& f, UINT16 offset);
UINT16 ConfigRead16(const PciFunction& f, UINT16 offset);
UINT32 ConfigRead32(const PciFunction& f, UINT16 offset);

// A capability-walk reader over `f`.
ConfigByteReader ConfigReaderOf(const PciFunction& f);

// Register offsets and values the rules read.
inline constexpr UINT16 kPciDeviceId = 0x02;
inline constexpr UINT16 kPciSubClass = 0x0A;
inline constexpr UINT16 kPciBaseClass = 0x0B;
inline constexpr UINT16 kPciSecondaryBus = 0x19;
inline constexpr UINT8 kPciClassBridge = 0x06;
inline constexpr UINT8 kPciSubClassPciToPci = 0x04;
inline constexpr UINT16 kPcieCapabilitiesLow = 0x02;  // within the PCI Express capability
inline constexpr UINT16 kPcieSlotCapabilitiesLow = 0x14;
inline constexpr UINT8 kSlotHotPlugCapable = 1 << 6;
inline constexpr UINT8 kPortTypeSwitchUpstream = 5;

// The function answers (its Device ID is not 0xFFFF) and is a PCI-to-PCI bridge.
bool FunctionPresent(const PciFunction& f);
bool FunctionIsPciBridge(const PciFunction& f);
