// Evaluation of a driver's dependency expression (the firmware-volume DEPEX encoding:
// PUSH guid, AND, OR, NOT, TRUE, FALSE, END, with BEFORE/AFTER/SOR scheduling opcodes).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "support/uefi/guid.h"

namespace sim {

enum class DepexResult { kTrue, kFalse, kMalformed };

// `installed` answers whether a protocol is installed. A malformed expression (unknown
// opcode, truncated GUID, stack underflow or overflow, no END, more than one value
// left at END) is reported with a reason and never dispatches the driver.
DepexResult EvaluateDepex(std::span<const std::uint8_t> expression,
                          const std::function<bool(const EFI_GUID&)>& installed, std::string* reason = nullptr);

}  // namespace sim
