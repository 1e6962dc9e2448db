// The PCI bus driver's side of the hot-plug initialization protocol, as the firmware's
// bus driver runs it during enumeration: it scans both root bridges depth first, asks
// the protocol for the root hot-plug controllers and initializes each, then asks for the
// resource padding of every hot-plug bridge, parents before children, and assigns
// windows of that size.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "sim/core/dxe_core.h"
#include "sim/machine/machine.h"

namespace sim {

struct PciFunctionSeen {
  std::uint8_t root_bridge = 0, bus = 0, device = 0, function = 0;
  std::uint16_t vendor_id = 0, device_id = 0;
  std::uint32_t class_code = 0;
  bool bridge = false;
  std::uint8_t secondary = 0, subordinate = 0;
  bool hot_plug_slot = false;  // PCI Express Slot Capabilities: hot-plug capable
  std::string path;            // device path text, PciRoot(0xR)/Pci(0xD,0xF)/...
};

// The padding a bridge was given, read back from the descriptors, and the windows
// assigned for it.
struct BridgePadding {
  std::string path;
  std::uint64_t address = 0;  // as passed: bus << 24 | device << 16 | function << 8
  bool root_controller = false;
  std::uint64_t status = 0;
  std::uint16_t state = 0;
  std::uint32_t attributes = 0;
  std::uint64_t bus_length = 0, io_length = 0;
  std::uint64_t memory_length = 0, memory_mask = 0;
  std::uint64_t prefetchable_length = 0, prefetchable_mask = 0, prefetchable_granularity = 0;
  std::uint64_t io_base = 0, memory_base = 0, prefetchable_base = 0;  // assigned windows (0 when empty)
  std::string error;                                                  // a descriptor list the bus driver could not read
};

struct PciBusEnumeration {
  bool protocol_found = false;
  // Paddings the bus driver could not place as asked (an alignment it cannot honour),
  // each naming the bridge; such a window is left unassigned.
  std::vector<std::string> findings;
  std::vector<PciFunctionSeen> functions;  // in enumeration order
  std::vector<std::string> root_controllers;
  std::vector<std::uint16_t> root_states;  // state each InitializeRootHpc reported
  std::vector<BridgePadding> paddings;     // in the order asked
};

// Why a window of `length` bytes cannot be aligned to `mask` + 1 in a window of
// `windowBits` address bits (32 or 64): the mask is not 2^n - 1 or the alignment does not
// fit the window. Empty when it can be, and for an empty window.
std::string UnhonouredAlignment(std::uint64_t length, std::uint64_t mask, unsigned windowBits);

// Enumerates the machine's PCI functions and runs the protocol conversation when the
// protocol is installed. Bit r of `pcieRootBridges` makes root bridge r's device path node
// PcieRoot (_HID PNP0A08) instead of PciRoot (PNP0A03).
PciBusEnumeration RunPciBusDriver(DxeCore& core, Machine& machine, std::uint8_t pcieRootBridges = 0);

// The hot-plug section of the boot report.
void WritePciHotPlug(const PciBusEnumeration& e, std::ostream& out);

}  // namespace sim
