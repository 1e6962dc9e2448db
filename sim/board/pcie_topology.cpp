/*
 * Turns a board file's "pcie_topology" list into PCI configuration bytes. ParsePcieTopology checks
 * the JSON into PcieRootPort trees via ParsePort and rejects unknown fields and mixed pcie_root
 * flags. ExpandPcieTopology walks each tree with an Expander, which numbers buses depth first per
 * root bridge and builds each function's bytes in a sparse map keyed by root bridge, bus, device
 * and function. It then sets the multi-function bit on function 0 where siblings exist, and emits
 * root bridge 1 functions as 4 KiB MMIO regions and root bridge 0 functions as new or merged
 * pci_devices entries.
 */
#include "sim/board/pcie_topology.h"

#include <map>
#include <nlohmann/json.hpp>

#include "sim/board/board.h"
#include "sim/board/board_json.h"

namespace sim {

namespace {

using board_json::Element;
using board_json::Fail;
using board_json::Fields;
using board_json::Json;
using board_json::OptionalUnsigned;
using board_json::ReadArray;
using board_json::ReadBool;
using board_json::ReadUnsigned;

// Port type values, written into bits 4 to 7 of the capability's second 16-bit field by
// PcieCapability.
constexpr std::uint8_t kPortTypeRoot = 4;
constexpr std::uint8_t kPortTypeUpstream = 5;
constexpr std::uint8_t kPortTypeDownstream = 6;
constexpr std::uint8_t kPortTypeEndpoint = 0;
constexpr std::uint16_t kCapabilityOffset = 0x40;
// Identity values written by Identity; Port picks among the device IDs by port kind.
constexpr std::uint16_t kVendorIntel = 0x8086;
constexpr std::uint16_t kRootPortId = 0x7A40;
constexpr std::uint16_t kUpstreamPortId = 0x0B26;
constexpr std::uint16_t kDownstreamPortId = 0x0B27;
constexpr std::uint16_t kPlainBridgeId = 0x244E;

// Only root ports accept root_bridge and pcie_root, which ParsePcieTopology reads itself; a
// downstream port listing them fails as an unknown field. device is capped at 31, function at 7
// and port_number at 255. Switch ports recurse with root false.
PciePort ParsePort(const Json& value, const std::string& path, bool root) {
  std::initializer_list<std::string_view> rootFields = {"root_bridge", "pcie_root",   "device", "function", "hot_plug",
                                                        "pcie",        "port_number", "switch", "endpoint"};
  std::initializer_list<std::string_view> portFields = {"device",      "function", "hot_plug", "pcie",
                                                        "port_number", "switch",   "endpoint"};
  const Fields f(value, path, root ? rootFields : portFields);
  PciePort p;
  p.device = static_cast<std::uint8_t>(ReadUnsigned(f.Required("device"), f.PathOf("device"), 31));
  p.function = static_cast<std::uint8_t>(OptionalUnsigned(f, "function", 0, 7));
  if (const Json* v = f.Optional("hot_plug")) p.hot_plug = ReadBool(*v, f.PathOf("hot_plug"));
  if (const Json* v = f.Optional("pcie")) p.pcie = ReadBool(*v, f.PathOf("pcie"));
  p.port_number = static_cast<std::uint8_t>(OptionalUnsigned(f, "port_number", 0, 255));
  if (const Json* s = f.Optional("switch")) {
    const Json::array_t& ports = ReadArray(*s, f.PathOf("switch"));
    // An empty switch would leave an upstream port with no downstream ports, so it is refused.
    if (ports.empty()) Fail(f.PathOf("switch"), "must list at least one downstream port");
    for (std::size_t i = 0; i < ports.size(); ++i)
      p.switch_ports.push_back(ParsePort(ports[i], Element(f.PathOf("switch"), i), false));
  }
  if (const Json* e = f.Optional("endpoint")) {
    // The switch is parsed first, so a port giving both fails at the endpoint path.
    if (!p.switch_ports.empty()) Fail(f.PathOf("endpoint"), "a port has a switch or an endpoint below it, not both");
    const Fields ef(*e, f.PathOf("endpoint"), {"vendor_id", "device_id", "class"});
    PcieEndpoint ep;
    // Passing the current member as the default keeps PcieEndpoint's defaults for absent fields.
    ep.vendor_id = static_cast<std::uint16_t>(OptionalUnsigned(ef, "vendor_id", ep.vendor_id, 0xFFFE));
    ep.device_id = static_cast<std::uint16_t>(OptionalUnsigned(ef, "device_id", ep.device_id, 0xFFFE));
    ep.class_code = static_cast<std::uint32_t>(OptionalUnsigned(ef, "class", ep.class_code, 0xFFFFFF));
    p.endpoint = ep;
  }
  return p;
}

// Configuration bytes of one function, byte by byte.
using Config = std::map<std::uint16_t, std::uint8_t>;

// Little-endian: Put(c, 0x08, 0x06040001, 4) stores 01 00 04 06 at 0x08 to 0x0B. Only written
// offsets get map entries, so unset bytes stay absent rather than zero.
void Put(Config& c, std::uint16_t offset, std::uint64_t value, unsigned width) {
  for (unsigned i = 0; i < width; ++i) c[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The class code fills the upper 24 bits of the dword at 0x08 above the revision byte. header is 1
// for bridges and 0 for endpoints; bit 7 is added later for multi-function devices.
void Identity(Config& c, std::uint16_t vendor, std::uint16_t device, std::uint32_t classCode, std::uint8_t header) {
  Put(c, 0x00, vendor, 2);
  Put(c, 0x02, device, 2);
  Put(c, 0x08, (std::uint32_t{classCode} << 8) | 0x01, 4);  // revision 1
  Put(c, 0x0E, header, 1);
}

// Primary, secondary and subordinate bus number bytes.
void BridgeBuses(Config& c, std::uint8_t primary, std::uint8_t secondary, std::uint8_t subordinate) {
  Put(c, 0x18, primary, 1);
  Put(c, 0x19, secondary, 1);
  Put(c, 0x1A, subordinate, 1);
}

// The PCI Express capability, alone in the list at 0x40.
void PcieCapability(Config& c, std::uint8_t portType, const PciePort* port) {
  // Sets status bit 4 and points the capability pointer at the single capability.
  Put(c, 0x06, 0x0010, 2);  // status: capability list
  Put(c, 0x34, kCapabilityOffset, 1);
  // Only root and downstream ports get the 0x100 flag and the 32-bit field at 0x54.
  const bool slot = portType == kPortTypeRoot || portType == kPortTypeDownstream;
  Put(c, kCapabilityOffset + 0x00, 0x10, 1);
  Put(c, kCapabilityOffset + 0x01, 0x00, 1);
  Put(c, kCapabilityOffset + 0x02, 0x02 | (portType << 4) | (slot ? 0x100 : 0), 2);
  // The port number lands in the top byte at 0x4F. Upstream ports and endpoints pass null and get
  // 0.
  Put(c, kCapabilityOffset + 0x0C, (std::uint32_t{port ? port->port_number : 0u} << 24) | 0x0042, 4);  // x4, gen 2
  if (slot) {
    // port is non-null here, because every root or downstream call passes &p and only upstream and
    // endpoint calls pass null.
    const std::uint32_t hotPlug = port->hot_plug ? 0x60 : 0;  // hot-plug surprise and capable
    Put(c, kCapabilityOffset + 0x14, (std::uint32_t{port->device} << 19) | hotPlug, 4);
  }
}

// Shared across all root ports, so `functions` catches duplicates between them. rootBridge and
// nextBus are reloaded by ExpandPcieTopology before each root port.
struct Expander {
  const std::string& path;
  Board* board;
  std::uint8_t rootBridge = 0;
  unsigned nextBus = 1;
  std::map<std::tuple<std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t>, Config> functions;

  // nextBus is unsigned, so it can reach 256 and fail here instead of wrapping to bus 0.
  std::uint8_t TakeBus(const std::string& where) {
    if (nextBus > 255) Fail(where, "the topology needs more than 255 buses");
    return static_cast<std::uint8_t>(nextBus++);
  }
  // The key includes rootBridge, so the same bus, device and function may appear once on each root
  // bridge.
  Config& Function(std::uint8_t bus, std::uint8_t device, std::uint8_t function, const std::string& where) {
    const auto [it, fresh] = functions.try_emplace(std::make_tuple(rootBridge, bus, device, function));
    if (!fresh) Fail(where, "two functions of the topology at the same bus, device and function");
    return it->second;
  }

  // A bridge port at (bus, device, function) and everything below it; returns the
  // subordinate bus.
  std::uint8_t Port(const PciePort& p, std::uint8_t bus, std::uint8_t portType, const std::string& where,
                    bool listedRootPort) {
    // A listed root port already has identity bytes in pci_devices; only the capability and bus
    // bytes are added, so the two never overlap.
    Config& c = Function(bus, p.device, p.function, where);
    if (!listedRootPort) {
      const std::uint16_t id = !p.pcie ? kPlainBridgeId : portType == kPortTypeRoot ? kRootPortId : kDownstreamPortId;
      Identity(c, kVendorIntel, id, 0x060400, 0x01);
    }
    if (p.pcie) PcieCapability(c, portType, &p);
    // The secondary bus is taken before descending, which numbers buses depth first. In the first
    // test, root port 28 takes 1, its switch's internal bus 2, downstream ports 3 and 4, the
    // nested switch's internal bus 5, its port 6 and the plain bridge 7. The next root port gets
    // 8.
    const std::uint8_t secondary = TakeBus(where);
    std::uint8_t subordinate = secondary;
    if (!p.switch_ports.empty()) {
      Config& up = Function(secondary, 0, 0, where);
      Identity(up, kVendorIntel, kUpstreamPortId, 0x060400, 0x01);
      PcieCapability(up, kPortTypeUpstream, nullptr);
      const std::uint8_t internal = TakeBus(where);
      subordinate = internal;
      // Buses are taken in increasing order, so the last downstream port's subordinate is the
      // highest bus under the switch. The upstream port's bus bytes are written only once that is
      // known.
      for (std::size_t i = 0; i < p.switch_ports.size(); ++i)
        subordinate = Port(p.switch_ports[i], internal, kPortTypeDownstream, Element(where + ".switch", i), false);
      BridgeBuses(up, secondary, internal, subordinate);
    } else if (p.endpoint) {
      Config& ep = Function(secondary, 0, 0, where + ".endpoint");
      Identity(ep, p.endpoint->vendor_id, p.endpoint->device_id, p.endpoint->class_code, 0x00);
      PcieCapability(ep, kPortTypeEndpoint, nullptr);
    }
    // Written last because the subordinate bus is only known after the whole subtree.
    BridgeBuses(c, bus, secondary, subordinate);
    return subordinate;
  }
};

// The map iterates by increasing offset, so adjacent bytes merge: bytes at 0x00 to 0x03 and 0x06
// become two runs.
SparseBytes ToRuns(const Config& c) {
  SparseBytes runs;
  for (const auto& [offset, byte] : c) {
    if (!runs.empty() && runs.back().offset + runs.back().bytes.size() == offset)
      runs.back().bytes.push_back(byte);
    else
      runs.push_back({offset, {byte}});
  }
  return runs;
}

}  // namespace

// ParsePort has already rejected unknown fields, so list[i] is read directly for the two root-only
// fields. root_bridge is capped at 1.
std::vector<PcieRootPort> ParsePcieTopology(const nlohmann::json& value, const std::string& path) {
  const Json::array_t& list = ReadArray(value, path);
  std::vector<PcieRootPort> out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    PcieRootPort r;
    r.port = ParsePort(list[i], Element(path, i), true);
    if (list[i].contains("root_bridge"))
      r.root_bridge =
          static_cast<std::uint8_t>(ReadUnsigned(list[i]["root_bridge"], Element(path, i) + ".root_bridge", 1));
    if (list[i].contains("pcie_root")) r.pcie_root = ReadBool(list[i]["pcie_root"], Element(path, i) + ".pcie_root");
    // Every root port of one root bridge must agree on pcie_root; the first one sets it.
    for (const PcieRootPort& other : out)
      if (other.root_bridge == r.root_bridge && other.pcie_root != r.pcie_root)
        Fail(Element(path, i) + ".pcie_root", "differs from an earlier root port of the same root bridge");
    out.push_back(std::move(r));
  }
  return out;
}

// With root_bridge at most 1 the result is 0 to 3; pcie_root on root bridge 1 alone gives 2.
std::uint8_t PcieRootBridges(const std::vector<PcieRootPort>& topology) {
  std::uint8_t bits = 0;
  for (const PcieRootPort& r : topology)
    if (r.pcie_root) bits |= static_cast<std::uint8_t>(1u << r.root_bridge);
  return bits;
}

void ExpandPcieTopology(const std::vector<PcieRootPort>& topology, const std::string& path, Board* board) {
  Expander x{path, board, 0, 1, {}};
  // Each root bridge numbers its own buses from 1. The count is saved back after each root port so
  // the next port on the same bridge continues after it.
  unsigned nextBus[2] = {1, 1};
  for (std::size_t i = 0; i < topology.size(); ++i) {
    const PcieRootPort& r = topology[i];
    x.rootBridge = r.root_bridge;
    x.nextBus = nextBus[r.root_bridge];
    bool listed = false;
    // Only root bridge 0 is matched against pci_devices, whose entries are all placed on root
    // bridge 0.
    if (r.root_bridge == 0)
      for (const PciDevice& d : board->pci_devices)
        listed = listed || (d.bus == 0 && d.device == r.port.device && d.function == r.port.function);
    x.Port(r.port, 0, kPortTypeRoot, Element(path, i), listed);
    nextBus[r.root_bridge] = x.nextBus;
  }
  // A function 0 the topology made, with more functions of its device: multi-function.
  for (auto& [where, config] : x.functions) {
    const auto [rootBridge, bus, device, function] = where;
    // A listed root port's map has no 0x0E byte, because its identity stays in pci_devices, so it
    // is skipped here.
    if (function != 0 || !config.contains(0x0E)) continue;
    // Any of functions 1 to 7 on the same root bridge, bus and device sets bit 7 of the header
    // byte.
    for (std::uint8_t other = 1; other < 8; ++other)
      if (x.functions.contains(std::make_tuple(rootBridge, bus, device, other))) config[0x0E] |= 0x80;
  }

  for (const auto& [where, config] : x.functions) {
    const auto [rootBridge, bus, device, function] = where;
    const SparseBytes runs = ToRuns(config);
    if (rootBridge == 1) {
      MmioRegion region;
      // Bus, device and function pick a 4 KiB page: bus 2, device 1, function 0 sits at the base
      // plus 0x208000.
      region.base = kRootBridge1ConfigBase + (std::uint64_t{bus} << 20) + (std::uint64_t{device} << 15) +
                    (std::uint64_t{function} << 12);
      region.size = 0x1000;
      region.contents = runs;
      // Checked against every region already on the board, including pages added earlier in this
      // loop.
      for (const MmioRegion& other : board->mmio_regions)
        if (region.base < other.base + other.size && other.base < region.base + region.size)
          Fail(path, "root bridge 1 configuration space overlaps an MMIO region");
      board->mmio_regions.push_back(std::move(region));
      continue;
    }
    PciDevice* existing = nullptr;
    // The last matching entry is the one kept.
    for (PciDevice& d : board->pci_devices)
      if (d.bus == bus && d.device == device && d.function == function) existing = &d;
    if (existing == nullptr) {
      board->pci_devices.push_back({bus, device, function, runs});
      continue;
    }
    // Any topology byte that falls inside a run the board already gives fails. Otherwise the
    // topology's runs are appended to that entry.
    for (const ByteRun& given : existing->config)
      for (const auto& [offset, byte] : config)
        if (offset >= given.offset && offset < given.offset + given.bytes.size())
          Fail(path, "pci_devices entry " + std::to_string(bus) + ":" + std::to_string(device) + "." +
                         std::to_string(function) + " already gives configuration byte " + board_json::Hex(offset) +
                         " of the topology");
    existing->config.insert(existing->config.end(), runs.begin(), runs.end());
  }
}

}  // namespace sim
