// A dependency expression in readable infix form, for example
// "EFI_ACPI_TABLE_PROTOCOL AND EFI_ACPI_SDT_PROTOCOL", "TRUE" or "SOR (A OR NOT B)".
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "support/uefi/guid.h"

namespace sim::fv {

using GuidNamer = std::function<std::string(const EFI_GUID&)>;

// The infix text; on a malformed expression false with *text set to "malformed: <why>".
bool DepexText(std::span<const std::uint8_t> expression, const GuidNamer& name, std::string* text);

}  // namespace sim::fv
