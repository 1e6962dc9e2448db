// The image execution information table (UEFI 2.10 section 32.5.3.1) as report lines:
// the number of records, then per record its action and image name. The bytes come from
// a driver, so every read is bounded by the span the table lies in.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace sim {

// "N records" and "action A, name "..."" per record; a record that does not fit in
// `table`, or whose name has no terminator inside the record, ends the list with a line
// saying so.
std::vector<std::string> ExecutionTableLines(std::span<const std::uint8_t> table);

}  // namespace sim
