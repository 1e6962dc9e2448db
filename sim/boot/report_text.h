// The readable boot report `boardsim boot` prints and writes.
#pragma once

#include <ostream>
#include <string>

#include "sim/boot/boot_session.h"

namespace sim {

void WriteReport(const BootReport& report, const Machine& machine, std::ostream& out);

}  // namespace sim
