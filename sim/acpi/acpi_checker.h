// A checker of the published ACPI tables, walking them as an operating system does:
// from the RSDPs in the configuration table to their RSDTs and XSDT, every listed table,
// and the FADT's FACS and DSDT. It reports every signature, checksum, length, memory
// type and cross-link that is wrong, and that the two RSDTs and the XSDT disagree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/core/dxe_core.h"

namespace sim {

struct AcpiTableRef {
  std::string signature;
  std::uint64_t address = 0;
  std::uint32_t length = 0;
};

struct AcpiCheck {
  std::vector<std::string> problems;
  // What an operating system notes and carries on with (a FACS off its 64-byte alignment).
  std::vector<std::string> findings;
  std::uint64_t rsdp1 = 0;            // the ACPI 1.0 configuration table entry
  std::uint64_t rsdp2 = 0;            // the ACPI 2.0 entry
  std::vector<AcpiTableRef> entries;  // the XSDT's entries after entry 0, in order
  std::optional<AcpiTableRef> fadt, facs, dsdt;

  bool ok() const { return problems.empty(); }
  std::string Summary() const;  // the problems, one per line
};

AcpiCheck CheckAcpiTables(const DxeCore& core);

}  // namespace sim
