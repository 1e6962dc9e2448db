// The object tree that child enumeration yields for a table, in the shape iasl's
// disassembly is compared with (host only, for tests): every object with its opcode
// name, the last segment of the name it defines, and the objects of its body.
#pragma once

#include <string>
#include <vector>

#include "acpi_table_manager/aml/aml_children.h"
#include "acpi_table_manager/aml/iasl_listing.h"

namespace amltest {

// The body-level objects of a table body, recursively through every body. Operands that
// are objects are walked too (they must decode) but not listed. `objects` counts every
// object enumeration returned. False with `error` (naming the offset) when a walk fails.
bool EnumerateTable(const std::uint8_t* body, std::size_t size, std::vector<ExpectedObject>* top, std::size_t* objects,
                    std::string* error);

// The trees as indented text, one object a line, for comparison messages.
std::string TreeText(const std::vector<ExpectedObject>& tree, int indent = 0);

}  // namespace amltest
