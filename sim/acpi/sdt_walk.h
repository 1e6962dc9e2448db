// A platform component reading the published ACPI namespace through the SDT protocol, as
// a board's own ACPI code would: every table the protocol lists, each definition block
// (DSDT, SSDT) opened and walked object by object (at most 2000 objects in all) with
// GetChild and GetOption, the root bridge "\_SB.PCI0" looked up in both path forms, and
// the first integer constant of each block written back unchanged with SetOption (so the
// published bytes stay as they were). What it saw is the summary; the handles it opens
// are all closed again.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

class DxeCore;

struct SdtWalkSummary {
  bool protocol = false;                // the SDT protocol was installed
  std::uint32_t tables = 0;             // tables GetAcpiTable listed
  std::uint32_t blocks = 0;             // definition blocks opened
  std::uint32_t objects = 0;            // objects visited
  std::uint32_t max_depth = 0;          // deepest object below a block
  std::uint32_t refused = 0;            // calls that answered with an error
  std::uint32_t root_bridge_found = 0;  // blocks in which "\_SB.PCI0" was found
  std::uint32_t rewritten = 0;          // integers written back with SetOption
  std::uint64_t option_digest = 0;      // a hash of every option's type and bytes, in walk order
};

// Walks the namespace; a summary with `protocol` false when the protocol is absent.
SdtWalkSummary WalkAcpiNamespace(DxeCore& core);

// One line for the boot report.
std::string SdtWalkText(const SdtWalkSummary& s);

}  // namespace sim
