// The device paths on the core's handles, for the boot report: which ones a driver's
// start-up added, and their text.
#pragma once

#include <string>
#include <vector>

#include "sim/core/dxe_core.h"

namespace sim {

// Interfaces of every installed EFI_DEVICE_PATH_PROTOCOL, in the order of their handles.
std::vector<const void*> DevicePathInterfaces(DxeCore& core);

// The text of the device path at `path`, read no further than the allocation that holds
// it; a note instead when it is malformed or in no allocation.
std::string DevicePathTextAt(const DxeCore& core, const void* path);

}  // namespace sim
