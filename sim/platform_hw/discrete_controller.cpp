/*
 * Emulates controllers behind root ports by overlaying the whole PCI Express configuration window.
 * Target handles each access first: it reads every root port's secondary bus number from the
 * window beneath this device and picks the controller whose port currently names the accessed bus.
 * Accesses that match no controller are forwarded beneath unchanged. Matched reads come from the
 * controller's 4 KiB config array, after a configured number of all-ones answers. Matched writes
 * store bytes and drive the command register logic.
 */
#include "sim/platform_hw/discrete_controller.h"

#include "sim/machine/builtin_devices.h"
#include "sim/machine/machine.h"

namespace sim {

namespace {

constexpr std::uint64_t kFunctionSpace = 0x1000;
constexpr std::uint64_t kSecondaryBus = 0x19;
constexpr std::uint64_t kStatus = 0x548, kCommand = 0x54C;
constexpr std::uint32_t kSecurityLevelCommand = 0x13;
constexpr std::uint32_t kDone = 1;

std::uint64_t RootPortOffset(const DiscreteControllerDescription& d) {
  // Standard ECAM layout puts the device in bits 19-15 and the function in bits 14-12, so port 28
  // function 1 sits at 0xE1000 from the window base.
  return (static_cast<std::uint64_t>(d.port_device) << 15) | (static_cast<std::uint64_t>(d.port_function) << 12);
}

void Store32(std::array<std::uint8_t, 4096>& space, std::uint64_t at, std::uint32_t value) {
  SplitBytes(4, value, [&](unsigned i, std::uint8_t b) { space[at + i] = b; });
}

std::uint32_t Load32(const std::array<std::uint8_t, 4096>& space, std::uint64_t at) {
  return static_cast<std::uint32_t>(ComposeBytes(4, [&](unsigned i) { return space[at + i]; }));
}

}  // namespace

DiscreteControllers::DiscreteControllers(Machine& machine,
                                         const std::vector<DiscreteControllerDescription>& controllers)
    : machine_(machine) {
  for (const DiscreteControllerDescription& d : controllers) {
    Controller c;
    c.description = d;
    c.absent_reads_left = d.absent_reads;
    Store32(c.config, 0, static_cast<std::uint32_t>(d.device_id) << 16 | d.vendor_id);
    Store32(c.config, 8, 0x08800000);  // base class 8 (system peripheral), sub-class 0x80
    controllers_.push_back(c);
  }
}

DiscreteControllers::Controller* DiscreteControllers::Target(std::uint64_t offset) {
  const std::uint64_t bus = offset >> 20;
  // A secondary bus of 0 means the port has none assigned, so bus 0 must never match. This also
  // sends every bus-0 access, root ports included, to the window beneath.
  if (bus == 0 || (offset & 0xFF000) != 0) return nullptr;  // bus 0, or not device 0 function 0
  for (Controller& c : controllers_) {
    const std::uint64_t secondary =
        machine_.ReadBeneath(this, kPciExpressBase + RootPortOffset(c.description) + kSecondaryBus, 1);
    if (secondary != bus) continue;
    // Only consecutive repeats are dropped. Being reached on 0x3F, then 0x40, then 0x3F again
    // records three entries.
    if (c.buses.empty() || c.buses.back() != bus) c.buses.push_back(static_cast<std::uint8_t>(bus));
    return &c;
  }
  return nullptr;
}

std::uint64_t DiscreteControllers::Read(std::uint64_t offset, std::uint8_t width) {
  Controller* c = Target(offset);
  if (c == nullptr) return machine_.ReadBeneath(this, kPciExpressBase + offset, width);
  if (c->absent_reads_left > 0) {
    --c->absent_reads_left;  // not there yet: the read goes unanswered
    return ~0ULL;
  }
  // Only the low 12 bits address the function's space. Bytes past 0xFFF read 0xFF, so a 4-byte
  // read at 0xFFE returns 0xFF in its top two bytes.
  const std::uint64_t reg = offset & (kFunctionSpace - 1);
  return ComposeBytes(width,
                      [&](unsigned i) -> std::uint8_t { return reg + i < kFunctionSpace ? c->config[reg + i] : 0xFF; });
}

void DiscreteControllers::Write(std::uint64_t offset, std::uint8_t width, std::uint64_t value) {
  Controller* c = Target(offset);
  if (c == nullptr) return machine_.WriteBeneath(this, kPciExpressBase + offset, width, value);
  const std::uint64_t reg = offset & (kFunctionSpace - 1);
  if (reg < 0x10) return;  // identity bytes are read-only here
  SplitBytes(width, value, [&](unsigned i, std::uint8_t b) {
    if (reg + i < kFunctionSpace) c->config[reg + i] = b;
  });
  // Only a full 4-byte write at 0x54C counts as a command. A narrower write there is just stored.
  if (reg != kCommand || width != 4) return;
  const std::uint32_t status = Load32(c->config, kStatus);
  if (value == 0) {
    Store32(c->config, kStatus, status & ~kDone);
  } else {
    ++c->commands;
    // Bits 15-8 take the level and bit 0 is set, with other status bits kept: level 5 on status 0
    // gives 0x0501. A controller without a level still counts the command but never sets done.
    if (value == kSecurityLevelCommand && c->description.security_level)
      Store32(c->config, kStatus,
              (status & ~0xFF01u) | static_cast<std::uint32_t>(*c->description.security_level) << 8 | kDone);
  }
}

}  // namespace sim
