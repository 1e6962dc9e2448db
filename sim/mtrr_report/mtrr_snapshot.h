// The memory-type range registers of every processor at one moment, and their text form
// for the boot's OUT/mtrr.txt.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "sim/machine/machine.h"

namespace sim {

struct ProcessorMtrrs {
  std::uint32_t apic_id = 0;
  std::map<std::uint32_t, std::uint64_t> msrs;  // the range registers the processor has
  bool operator==(const ProcessorMtrrs&) const = default;
};
using MtrrSnapshot = std::vector<ProcessorMtrrs>;

// Reads the capability, default-type, fixed and VCNT variable registers of each processor
// (host-side, without virtual time).
MtrrSnapshot TakeMtrrSnapshot(const Machine& machine);

// The processors' registers, then per processor the variable pairs decoded as ranges
// with their types. Processors whose registers equal the boot processor's are named, not
// repeated.
void WriteMtrrSnapshot(const MtrrSnapshot& snapshot, const std::string& title, std::ostream& out);

}  // namespace sim
