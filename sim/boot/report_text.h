// The readable boot report `boardsim boot` prints and writes.
#pragma once

#include <ostream>
#include <string>

#include "sim/boot/boot_session.h"

namespace sim {

void WriteReport(const BootReport& report, const Machine& machine, std::ostream& out);

// The integer names drivers patch in the published DSDT (EPNB, EPNL, PNVB, PNVL) and the
// platform information block EPNB and EPNL point at, read from simulated memory.
void WriteAcpiNames(const DxeCore& core, std::ostream& out);

}  // namespace sim
