// Discrete controllers behind root ports. The device lies over the whole PCI Express
// configuration window; an access to device 0, function 0 of the bus that a controller's
// root port currently gives as its secondary bus (byte 0x19, not 0) reaches that
// controller, every other access goes on to the window beneath. So a controller follows
// the root port's bus numbers, a temporary bus lent for a query included.
//
// A controller's configuration space stores what is written, with its vendor and device
// ID at offset 0 and class 0x088000. Its command register 0x54C: 0x13 makes the status
// register 0x548 read the security level in bits 15-8 with bit 0 (done) set, unless the
// controller never answers; 0 clears bit 0.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "sim/board/board.h"
#include "sim/machine/devices.h"

namespace sim {

class Machine;

class DiscreteControllers : public MmioDevice {
 public:
  DiscreteControllers(Machine& machine, const std::vector<DiscreteControllerDescription>& controllers);
  std::uint64_t Read(std::uint64_t offset, std::uint8_t width) override;
  void Write(std::uint64_t offset, std::uint8_t width, std::uint64_t value) override;

  struct Controller {
    DiscreteControllerDescription description;
    std::array<std::uint8_t, 4096> config{};
    std::uint32_t absent_reads_left = 0;
    std::uint32_t commands = 0;       // non-zero commands written to 0x54C
    std::vector<std::uint8_t> buses;  // the buses it was reached on, in order, each once per run
  };
  const std::vector<Controller>& Controllers() const { return controllers_; }

 private:
  // The controller an access at `offset` of the window reaches, or null.
  Controller* Target(std::uint64_t offset);

  Machine& machine_;
  std::vector<Controller> controllers_;
};

}  // namespace sim
