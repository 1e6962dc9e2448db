// Readable names for the GUIDs a boot report shows.
#pragma once

#include <string>

#include "support/uefi/guid.h"

namespace sim {

// A known protocol's or event group's name, else the registry form.
std::string GuidName(const EFI_GUID& guid);

}  // namespace sim
