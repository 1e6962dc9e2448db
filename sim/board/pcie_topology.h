// The PCI Express topology of a board: root ports (with slot capabilities), switches with
// an upstream port and downstream ports, plain PCI-to-PCI bridges and endpoints. A board
// file gives it as "pcie_topology"; the parser turns it into configuration spaces (bus
// numbers assigned depth first as the earlier boot phase would), so the machine and every
// driver see ordinary functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace sim {

struct Board;

struct PcieEndpoint {
  std::uint16_t vendor_id = 0x8086;
  std::uint16_t device_id = 0x0D4F;
  std::uint32_t class_code = 0x010802;  // base class, sub-class, interface
};

// A root port (on bus 0) or a switch's downstream port. A port without a PCI Express
// capability (`pcie` false) is a plain PCI-to-PCI bridge.
struct PciePort {
  std::uint8_t device = 0, function = 0;
  bool hot_plug = false;                 // Slot Capabilities bit 6
  bool pcie = true;                      // has a PCI Express capability
  std::uint8_t port_number = 0;          // Link Capabilities bits 24-31
  std::vector<PciePort> switch_ports;    // non-empty: a switch on the secondary bus, these its downstream ports
  std::optional<PcieEndpoint> endpoint;  // a device on the secondary bus
};

struct PcieRootPort {
  std::uint8_t root_bridge = 0;  // 1: configuration space 0x10000000 above root bridge 0
  bool pcie_root = false;        // the root bridge's device path node is PcieRoot (PNP0A08)
  PciePort port;
};

// Bit r set: root bridge r is a PCI Express root bridge, its device path node PcieRoot
// (_HID PNP0A08) rather than PciRoot (PNP0A03).
std::uint8_t PcieRootBridges(const std::vector<PcieRootPort>& topology);

// Base of root bridge 1's configuration space, which the board holds as MMIO regions.
inline constexpr std::uint64_t kRootBridge1ConfigBase = 0xD0000000;

// Reads "pcie_topology" (a list of root ports); throws the board parser's error type.
std::vector<PcieRootPort> ParsePcieTopology(const nlohmann::json& value, const std::string& path);

// Adds the configuration bytes of every function of the topology to the board: root
// bridge 0 functions as pci_devices (a root port already listed keeps its identity bytes
// and gains the bridge and capability bytes), root bridge 1 functions as 4 KiB MMIO
// regions. Throws the board parser's error type on bytes given twice or too many buses.
void ExpandPcieTopology(const std::vector<PcieRootPort>& topology, const std::string& path, Board* board);

}  // namespace sim
