// `boardsim fv list FILE`: each file of a firmware volume with its GUID, type, name,
// size, version and dependency expression.
#pragma once

#include <ostream>
#include <string>

namespace sim {

// 0 when the volume was read and listed; 1 (with one error line naming the offset) when
// it is malformed; 2 when it cannot be read.
int RunFvListCommand(const std::string& path, std::ostream& out, std::ostream& err);

}  // namespace sim
