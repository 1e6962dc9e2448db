/*
 * Scans the PCI configuration space of two root bridges through memory-mapped reads, records each
 * function and, for bridges, their bus range and hot-plug capability, then drives the hot-plug
 * initialization protocol over that list. Scanner fills the list depth first, so each bridge comes
 * before the functions behind it. RunPciBusDriver then walks the list in order and calls
 * GetResourcePadding for root controllers and hot-plug bridges. It decodes each answer with
 * ReadPadding and places windows with Assign, using cursors shared across all bridges.
 * WritePciHotPlug only formats the resulting PciBusEnumeration.
 */
#include "sim/pci_bus/pci_bus_driver.h"

#include <cstdio>
#include <cstring>

#include "sim/board/pcie_topology.h"
#include "sim/core/image_call.h"
#include "support/uefi/pci_hot_plug_init.h"

namespace sim {

namespace {

// Indexed by root bridge number, so Config, Scanner and RunPciBusDriver only use root bridges 0
// and 1.
constexpr std::uint64_t kConfigBase[2] = {0xC0000000, kRootBridge1ConfigBase};

// I/O and memory windows are handed out from here upwards, each aligned to its padding's
// alignment (at least 4 KiB for I/O and 1 MiB for memory).
constexpr std::uint64_t kIoWindowStart = 0x2000;
constexpr std::uint64_t kMemoryWindowStart = 0x80000000;
constexpr std::uint64_t kPrefetchable32WindowStart = 0xA0000000;
constexpr std::uint64_t kPrefetchable64WindowStart = 0x4000000000;

struct Config {
  Machine& machine;
  std::uint8_t rootBridge, bus, device, function;
  // Enhanced configuration access puts bus, device and function at bits 20, 15 and 12 above the
  // root bridge's base, so bus 1, device 2, function 3 reads from base + 0x100000 + 0x10000 +
  // 0x3000 + offset.
  std::uint64_t Read(std::uint16_t offset, std::uint8_t width) const {
    const std::uint64_t at = kConfigBase[rootBridge] + (std::uint64_t{bus} << 20) + (std::uint64_t{device} << 15) +
                             (std::uint64_t{function} << 12) + offset;
    return machine.PeekMmio(at, width);
  }
};

// The PCI Express capability's offset, or 0; the walk is bounded against looping lists.
std::uint16_t PcieCapability(const Config& c) {
  // Bit 4 of the status register says the function has a capability list; without it the pointer
  // at 0x34 is not meaningful.
  if ((c.Read(0x06, 1) & 0x10) == 0) return 0;
  // The low two bits of each pointer are masked off; pointers below 0x40 would fall in the
  // standard header, so the walk stops there, which includes a zero next pointer.
  std::uint16_t p = c.Read(0x34, 1) & 0xFC;
  for (int steps = 0; p >= 0x40 && steps < 48; ++steps) {
    // Capability ID 0x10 is the PCI Express capability; the byte after the ID holds the next
    // pointer.
    if (c.Read(p, 1) == 0x10) return p;
    p = c.Read(p + 1, 1) & 0xFC;
  }
  return 0;
}

// Uppercase hex with a 0x prefix, the form used both in device path text and in the report, e.g.
// 255 gives 0xFF.
std::string Hex(std::uint64_t v) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "0x%llX", static_cast<unsigned long long>(v));
  return buffer;
}

// Depth-first recursive scan of one root bridge that appends to out in discovery order.
struct Scanner {
  Machine& machine;
  std::vector<PciFunctionSeen>& out;
  // One flag per (root bridge, bus) pair, 2 × 256 entries, indexed as rootBridge * 256 + bus.
  std::vector<bool> visited = std::vector<bool>(512, false);

  void Bus(std::uint8_t rootBridge, std::uint8_t bus, const std::string& parentPath) {
    if (visited[rootBridge * 256 + bus]) return;  // bus numbers that loop back
    visited[rootBridge * 256 + bus] = true;
    for (std::uint8_t device = 0; device < 32; ++device) {
      for (std::uint8_t function = 0; function < 8; ++function) {
        const Config c{machine, rootBridge, bus, device, function};
        const auto vendor = static_cast<std::uint16_t>(c.Read(0x00, 2));
        // An all-ones vendor ID means no function answers at this address.
        if (vendor == 0xFFFF) {
          // A missing function 0 means no device here, so functions 1 to 7 are not probed.
          if (function == 0) break;
          continue;
        }
        PciFunctionSeen f;
        f.root_bridge = rootBridge;
        f.bus = bus;
        f.device = device;
        f.function = function;
        f.vendor_id = vendor;
        f.device_id = static_cast<std::uint16_t>(c.Read(0x02, 2));
        // The dword at 0x08 holds the revision in its low byte; shifting it away leaves the 24-bit
        // class code.
        f.class_code = static_cast<std::uint32_t>(c.Read(0x08, 4) >> 8);
        // A PCI-to-PCI bridge needs header type 1 (with the multi-function bit masked off) and
        // class 06, subclass 04.
        f.bridge = (c.Read(0x0E, 1) & 0x7F) == 1 && (f.class_code >> 8) == 0x0604;
        // Appends this function's node to its parent's path text, e.g. PciRoot(0x0)/Pci(0x1C,0x0).
        f.path = parentPath + "/Pci(" + Hex(device) + "," + Hex(function) + ")";
        if (f.bridge) {
          f.secondary = static_cast<std::uint8_t>(c.Read(0x19, 1));
          f.subordinate = static_cast<std::uint8_t>(c.Read(0x1A, 1));
          // Bit 6 of Slot Capabilities, at offset 0x14 of the PCI Express capability, marks a
          // hot-plug capable slot; bridges without the capability keep hot_plug_slot false.
          if (const std::uint16_t cap = PcieCapability(c)) f.hot_plug_slot = (c.Read(cap + 0x14, 4) & 0x40) != 0;
        }
        out.push_back(f);
        // Recursing only to a secondary bus above the current one, together with visited, keeps
        // looping bus numbers from recursing forever; the child bus's functions land right after
        // their bridge.
        if (f.bridge && f.secondary > bus) Bus(rootBridge, f.secondary, f.path);
        const bool multiFunction = (c.Read(0x0E, 1) & 0x80) != 0;
        // Bit 7 of the header type marks a multi-function device; without it only function 0
        // exists and the scan moves to the next device.
        if (function == 0 && !multiFunction) break;
      }
    }
  }
};

std::uint64_t Le(const std::uint8_t* p, int width) {
  std::uint64_t v = 0;
  // Assembles width bytes little-endian, so {0x34, 0x12} with width 2 gives 0x1234.
  for (int i = 0; i < width; ++i) v |= std::uint64_t{p[i]} << (8 * i);
  return v;
}

// Reads the QWORD descriptors up to the end tag and takes the bus, I/O, memory and
// prefetchable memory lengths and masks.
void ReadPadding(const std::uint8_t* buffer, std::size_t size, BridgePadding* p) {
  // Precondition: buffer holds at least size bytes. On an error, fields set by earlier descriptors
  // stay in p.
  std::size_t at = 0;
  while (at < size && buffer[at] == kAcpiQwordDescriptorTag) {
    // Each QWORD descriptor must fit in the buffer and carry the fixed length value before any of
    // its fields are read.
    if (at + kAcpiQwordDescriptorSize > size || Le(buffer + at + 1, 2) != kAcpiQwordDescriptorLength) {
      p->error = "descriptor at " + std::to_string(at) + " has a bad length";
      return;
    }
    const std::uint8_t* d = buffer + at;
    // The length field gives the window size, and the range maximum field is taken as the
    // alignment mask.
    const std::uint64_t length = Le(d + kQwordLengthFieldOffset, 8), mask = Le(d + kQwordRangeMaximumOffset, 8);
    // A later descriptor of the same resource type overwrites an earlier one's values.
    switch (d[kQwordResourceTypeOffset]) {
      case kAcpiResourceBus:
        p->bus_length = length;
        break;
      case kAcpiResourceIo:
        p->io_length = length;
        break;
      case kAcpiResourceMemory:
        // The type-specific flags separate prefetchable memory, whose granularity later chooses
        // between the 32-bit and 64-bit cursors.
        if (d[kQwordTypeFlagsOffset] & kAcpiMemoryPrefetchable) {
          p->prefetchable_length = length;
          p->prefetchable_mask = mask;
          p->prefetchable_granularity = Le(d + kQwordGranularityOffset, 8);
        } else {
          p->memory_length = length;
          p->memory_mask = mask;
        }
        break;
      default:
        p->error = "descriptor at " + std::to_string(at) + " has resource type " + std::to_string(d[3]);
        return;
    }
    at += kAcpiQwordDescriptorSize;
  }
  // The end tag takes two bytes, so at + 2 must still fit in size.
  if (at + 2 > size || buffer[at] != kAcpiEndTag) p->error = "no end tag after " + std::to_string(at) + " bytes";
}

// Bump allocator: rounds *next up to the alignment, returns that base and moves *next past the
// window. For *next 0x2000, length 0x1800, mask 0, minimum 0x1000: alignment 0x1000, base 0x2000,
// *next becomes 0x3800.
std::uint64_t Assign(std::uint64_t* next, std::uint64_t length, std::uint64_t mask, std::uint64_t minimumAlignment) {
  // An empty window gets base 0, which the report reads as nothing placed, and leaves the cursor
  // unchanged.
  if (length == 0) return 0;
  // Callers pass mask 0 or a mask UnhonouredAlignment accepted, so mask + 1 does not wrap here.
  const std::uint64_t alignment = std::max(mask + 1, minimumAlignment);
  const std::uint64_t base = (*next + alignment - 1) / alignment * alignment;
  *next = base + length;
  return base;
}

// Device path bytes of a path text of the form PciRoot(0xR)/Pci(0xD,0xF)/... (PcieRoot for a
// PCI Express root bridge), built from the function's ancestry.
std::vector<std::uint8_t> PathBytes(const PciFunctionSeen& f, const std::vector<PciFunctionSeen>& all, bool pcieRoot) {
  // chain ends up ordered from the topmost bridge down to f itself.
  std::vector<const PciFunctionSeen*> chain = {&f};
  // Climbs until bus 0 or until no bridge on the same root bridge names cur's bus as its
  // secondary; requiring p.bus < cur->bus keeps a bridge from being found as its own parent.
  for (const PciFunctionSeen* cur = &f; cur->bus != 0;) {
    const PciFunctionSeen* parent = nullptr;
    for (const PciFunctionSeen& p : all)
      if (p.bridge && p.root_bridge == cur->root_bridge && p.secondary == cur->bus && p.bus < cur->bus) parent = &p;
    if (parent == nullptr) break;
    chain.insert(chain.begin(), parent);
    cur = parent;
  }
  const std::uint8_t product = pcieRoot ? 0x08 : 0x03;  // EISA PNP0A08 or PNP0A03
  // ACPI device path node: type 2, subtype 1, length 12, then the EISA _HID with product 0x0A03 or
  // 0x0A08, then a _UID equal to the root bridge number.
  std::vector<std::uint8_t> bytes = {0x02, 0x01, 12, 0, 0xD0, 0x41, product, 0x0A, f.root_bridge, 0, 0, 0};
  // One PCI node per bridge in the chain and one for f: type 1, subtype 1, length 6, function byte
  // before device byte.
  for (const PciFunctionSeen* node : chain) bytes.insert(bytes.end(), {0x01, 0x01, 6, 0, node->function, node->device});
  // End-of-entire-path node, length 4.
  bytes.insert(bytes.end(), {0x7F, 0xFF, 4, 0});
  return bytes;
}

}  // namespace

// Two checks: the mask must be 2^n − 1, and the mask must fit in windowBits bits.
std::string UnhonouredAlignment(std::uint64_t length, std::uint64_t mask, unsigned windowBits) {
  if (length == 0) return "";
  // All-ones is rejected first because mask + 1 wraps to 0, which would pass the power-of-two
  // test; 0xFFF0 & 0xFFF1 is 0xFFF0, not zero, so that mask fails.
  if (mask == ~std::uint64_t{0} || (mask & (mask + 1)) != 0)
    return "alignment mask " + Hex(mask) + " is not a power of two less one";
  // Shifting a 64-bit value by 64 is undefined, so 64-bit windows skip this test; 0x1FFFFFFFF >>
  // 32 is 1, so that mask does not fit 32 bits.
  if (windowBits < 64 && (mask >> windowBits) != 0)
    return "alignment mask " + Hex(mask) + " does not fit a " + std::to_string(windowBits) + "-bit window";
  return "";
}

PciBusEnumeration RunPciBusDriver(DxeCore& core, Machine& machine, std::uint8_t pcieRootBridges) {
  PciBusEnumeration e;
  // Bit r of pcieRootBridges selects PcieRoot for root bridge r, in both the path text and
  // PathBytes.
  auto pcieRoot = [pcieRootBridges](std::uint8_t rootBridge) { return ((pcieRootBridges >> rootBridge) & 1) != 0; };
  // A fresh Scanner, and so fresh visited flags, for each root bridge, each starting at bus 0; all
  // functions land in e.functions.
  for (std::uint8_t rootBridge = 0; rootBridge < 2; ++rootBridge)
    Scanner{machine, e.functions}.Bus(rootBridge, 0,
                                      (pcieRoot(rootBridge) ? "PcieRoot(" : "PciRoot(") + Hex(rootBridge) + ")");

  EFI_BOOT_SERVICES* bs = core.BootServices();
  void* interface = nullptr;
  // Without the protocol the result holds only the scan, and protocol_found stays false.
  if (EfiError(bs->LocateProtocol(&kPciHotPlugInitProtocolGuid, nullptr, &interface)) || interface == nullptr) return e;
  e.protocol_found = true;
  auto* protocol = static_cast<EFI_PCI_HOT_PLUG_INIT_PROTOCOL*>(interface);

  UINTN count = 0;
  EFI_HPC_LOCATION* list = nullptr;
  // A failed GetRootHpcList counts as an empty list, so hot-plug slots are still asked for
  // padding.
  if (EfiError(
          CallImageNamed("hot-plug init protocol GetRootHpcList", protocol->GetRootHpcList, protocol, &count, &list)))
    count = 0;
  // Root controllers are matched only against bus 0 of root bridge 0, which is how their paths are
  // read below.
  std::vector<std::pair<std::uint8_t, std::uint8_t>> roots;  // (device, function) on bus 0 of root bridge 0
  for (UINTN i = 0; i < count; ++i) {
    const auto* node = reinterpret_cast<const std::uint8_t*>(list[i].HpcDevicePath);
    // The locations are PciRoot(0x0)/Pci(d,f): the PCI node follows the 12-byte ACPI node.
    const std::uint8_t function = node[16], device = node[17];
    roots.emplace_back(device, function);
    e.root_controllers.push_back("PciRoot(0x0)/Pci(" + Hex(device) + "," + Hex(function) + ")");
    EFI_HPC_STATE state = 0;
    // The address puts bus 0 in bits 24 and up, device at 16 and function at 8, the layout of
    // BridgePadding::address; the state is recorded whatever the call returns.
    CallImageNamed("hot-plug init protocol InitializeRootHpc", protocol->InitializeRootHpc, protocol,
                   list[i].HpcDevicePath, (std::uint64_t{device} << 16) | (function << 8), nullptr, &state);
    e.root_states.push_back(state);
  }

  // Four cursors shared by all bridges, so windows of one kind are laid out one after another in
  // the order asked.
  std::uint64_t nextIo = kIoWindowStart, nextMemory = kMemoryWindowStart;
  std::uint64_t nextPrefetchable32 = kPrefetchable32WindowStart, nextPrefetchable64 = kPrefetchable64WindowStart;
  // e.functions is in depth-first order, so a parent bridge's padding is asked for before its
  // children's.
  for (const PciFunctionSeen& f : e.functions) {
    if (!f.bridge) continue;
    bool root = false;
    for (const auto& [device, function] : roots)
      root = root || (f.root_bridge == 0 && f.bus == 0 && f.device == device && f.function == function);
    // Only root controllers and hot-plug capable bridges are asked for padding.
    if (!root && !f.hot_plug_slot) continue;

    BridgePadding p;
    p.path = f.path;
    p.root_controller = root;
    p.address = (std::uint64_t{f.bus} << 24) | (std::uint64_t{f.device} << 16) | (std::uint64_t{f.function} << 8);
    // The protocol receives a binary device path built from the bridge's ancestry, held in pool
    // memory only for the duration of the call.
    const std::vector<std::uint8_t> bytes = PathBytes(f, e.functions, pcieRoot(f.root_bridge));
    void* path = core.AllocatePool(EfiBootServicesData, bytes.size());
    std::memcpy(path, bytes.data(), bytes.size());
    void* padding = nullptr;
    EFI_HPC_STATE state = 0;
    // Starts as EfiPaddingPciRootBridge; the protocol can overwrite it, and whatever is left is
    // stored in attributes.
    EFI_HPC_PADDING_ATTRIBUTES attributes = EfiPaddingPciRootBridge;
    p.status = CallImageNamed("hot-plug init protocol GetResourcePadding", protocol->GetResourcePadding, protocol,
                              static_cast<EFI_DEVICE_PATH_PROTOCOL*>(path), p.address, &state, &padding, &attributes);
    p.state = state;
    p.attributes = attributes;
    if (!EfiError(p.status) && padding != nullptr) {
      // The answer is read as a descriptor list of 186 bytes.
      ReadPadding(static_cast<const std::uint8_t*>(padding), 186, &p);
      // I/O windows take no mask and are aligned to at least 4 KiB.
      p.io_base = Assign(&nextIo, p.io_length, 0, 0x1000);
      const std::string memory = UnhonouredAlignment(p.memory_length, p.memory_mask, 32);
      // Memory windows must fit 32 bits; a refused one keeps base 0 and adds a finding instead.
      if (memory.empty())
        p.memory_base = Assign(&nextMemory, p.memory_length, p.memory_mask, 0x100000);
      else
        e.findings.push_back(p.path + ": memory window not placed: " + memory);
      // A granularity of exactly 64 selects the 64-bit prefetchable cursor; any other value uses
      // the 32-bit one.
      const unsigned prefetchableBits = p.prefetchable_granularity == 64 ? 64 : 32;
      const std::string prefetchable =
          UnhonouredAlignment(p.prefetchable_length, p.prefetchable_mask, prefetchableBits);
      if (prefetchable.empty())
        p.prefetchable_base = Assign(prefetchableBits == 64 ? &nextPrefetchable64 : &nextPrefetchable32,
                                     p.prefetchable_length, p.prefetchable_mask, 0x100000);
      else
        e.findings.push_back(p.path + ": prefetchable window not placed: " + prefetchable);
    }
    if (padding != nullptr) core.FreePool(padding);  // the answer is the caller's to free
    core.FreePool(path);
    // Every asked bridge gets an entry, including failed calls with their status.
    e.paddings.push_back(p);
  }
  return e;
}

void WritePciHotPlug(const PciBusEnumeration& e, std::ostream& out) {
  out << "\nPCI hot-plug padding:\n";
  if (!e.protocol_found) {
    out << "  no hot-plug initialization protocol\n";
    return;
  }
  out << "  root hot-plug controllers: " << e.root_controllers.size() << "\n";
  // root_states gets one entry per root controller in the same loop, so i indexes both vectors.
  for (std::size_t i = 0; i < e.root_controllers.size(); ++i)
    out << "    " << e.root_controllers[i] << "  state " << Hex(e.root_states[i]) << "\n";
  for (const BridgePadding& p : e.paddings) {
    out << "  " << p.path << (p.root_controller ? "  (root controller)" : "") << "\n";
    // A failed call or an unreadable descriptor list prints the status and error in place of sizes
    // and windows.
    if (EfiError(p.status) || !p.error.empty()) {
      out << "    status " << Hex(p.status) << (p.error.empty() ? "" : ": " + p.error) << "\n";
      continue;
    }
    // Sizes are truncated: I/O in whole KiB, memory in whole MiB, so a 0x180000-byte window prints
    // as 1 MiB.
    out << "    bus length " << p.bus_length << ", I/O " << p.io_length / 1024 << " KiB, memory "
        << (p.memory_length >> 20) << " MiB (mask " << Hex(p.memory_mask) << "), prefetchable "
        << (p.prefetchable_length >> 20) << " MiB (mask " << Hex(p.prefetchable_mask) << ", "
        << p.prefetchable_granularity << "-bit), state " << Hex(p.state) << "\n";
    out << "    assigned:";
    if (p.io_length) out << " I/O " << Hex(p.io_base) << "-" << Hex(p.io_base + p.io_length - 1);
    auto window = [&out](const char* name, std::uint64_t base, std::uint64_t length) {
      if (length == 0) return;
      out << " " << name;
      // A zero base with a nonzero length is a window that UnhonouredAlignment refused.
      if (base == 0)
        out << " not placed";
      else
        out << " " << Hex(base) << "-" << Hex(base + length - 1);
    };
    window("memory", p.memory_base, p.memory_length);
    window("prefetchable", p.prefetchable_base, p.prefetchable_length);
    if (!p.io_length && !p.memory_length && !p.prefetchable_length) out << " no windows";
    out << "\n";
  }
}

}  // namespace sim
