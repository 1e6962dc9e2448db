// The readable boot report `boardsim boot` prints and writes.
#pragma once

#include <ostream>
#include <string>

#include "sim/boot/boot_session.h"

namespace sim {

// "EFI_SUCCESS", "EFI_NOT_FOUND", ... or the value in hexadecimal.
std::string StatusName(EFI_STATUS status);

void WriteReport(const BootReport& report, const Machine& machine, std::ostream& out);

}  // namespace sim
