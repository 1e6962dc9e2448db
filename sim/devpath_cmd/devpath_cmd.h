// `boardsim devpath [--display-only] [--no-shortcuts] [--first-node] HEX`: prints the text
// of a device path given as hexadecimal bytes, with the same conversion the drivers use.
#pragma once

#include <ostream>
#include <string>

namespace sim {

// Exit codes of the subcommand.
inline constexpr int kDevpathOk = 0;
inline constexpr int kDevpathBadInput = 2;

// `hex` holds pairs of hexadecimal digits; blanks may separate whole bytes. On success
// writes the text and a line feed to `out` and returns kDevpathOk; bad hex or a
// malformed path writes one "devpath: ..." line to `err` and returns kDevpathBadInput.
// With firstNode only the first node is converted (and only it must be well formed).
int RunDevpathCommand(const std::string& hex, bool displayOnly, bool noShortcuts, bool firstNode, std::ostream& out,
                      std::ostream& err);

}  // namespace sim
