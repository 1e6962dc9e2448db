// The ACPI artifacts of a simulated boot: every table the firmware publishes, found the
// way an operating system finds them (the RSDP in the configuration table, its XSDT or
// RSDT, each listed table, the FADT's FACS and DSDT), written as one binary per table
// (OUT/acpi/<SIG>.dat; a repeated signature gets a number: SSDT.dat, SSDT1.dat, ...) and
// as OUT/acpi/acpidump.txt in acpidump's text format, RSDP first, which acpixtract and
// iasl read back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sim/core/dxe_core.h"

namespace sim {

struct DumpedTable {
  std::string signature;  // "RSDP" for the root pointer
  std::uint64_t address = 0;
  std::vector<std::uint8_t> bytes;
};

// The published tables, each once: the RSDP (the ACPI 2.0 entry, else the 1.0 one), its
// XSDT and RSDT, then the listed tables in order with the FACS and DSDT right after the
// FADT. Tables that cannot be read are named in *problems and left out. Null (with
// *error) when there is no RSDP.
std::optional<std::vector<DumpedTable>> CollectPublishedTables(const DxeCore& core, std::vector<std::string>* problems,
                                                               std::string* error);

// acpidump's text format: per table "SIG @ 0x<16 hex digits>", its bytes 16 per line
// ("    OOOO: " + hex bytes + ASCII), and a blank line.
std::string FormatAcpidump(const std::vector<DumpedTable>& tables);

// File names for the tables in order: SIG.dat, then SIG1.dat, SIG2.dat, ... for repeats.
std::vector<std::string> DumpFileNames(const std::vector<DumpedTable>& tables);

// Writes OUT/acpi/. False with *error when there is no RSDP, a table could not be read
// or a file could not be written (what could be read is still written).
bool WriteAcpiArtifacts(const DxeCore& core, const std::filesystem::path& outDir, std::string* error);

}  // namespace sim
