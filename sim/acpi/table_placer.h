// What an earlier boot phase does with the ACPI tables it built before handing them to
// the DXE table store: it places each table in firmware memory, links the FADT to the
// FACS and the DSDT, lists the other tables in an XSDT and an RSDT, and names the RSDP in
// the ACPI table HOB. The board's "acpi_tables" HOB is turned into exactly that.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/core/dxe_core.h"

namespace sim {

struct AcpiPlacementOptions {
  // false: an RSDP of revision 0 with an RSDT only (an ACPI 1.0 hand-over).
  bool with_xsdt = true;
  // Where the FACS goes; a FACS outside ACPI NVS memory is copied by the store.
  EFI_MEMORY_TYPE facs_memory = EfiACPIMemoryNVS;
  // Bytes into its pages the FACS starts at (non-zero: not 64-byte aligned).
  std::uint64_t facs_offset = 0;
  // When non-zero, the FACS is written here instead (memory the caller provides, for
  // example a fixed region above 4 GiB); an address above 4 GiB is linked through
  // X_FIRMWARE_CTRL only.
  std::uint64_t facs_at = 0;
  // Memory type of every other table, the root tables and the RSDP.
  EFI_MEMORY_TYPE table_memory = EfiACPIReclaimMemory;
  // What the tables' pointers out of the list lead to, when the board carries it
  // (sim/acpi/pointer_targets.h); minimal tables otherwise.
  std::vector<AcpiPointedAt> pointed_at;
  // How errors name each table (default "ACPI table N").
  std::vector<std::string> labels;
};

struct PlacedAcpiTables {
  std::uint64_t rsdp = 0;
  std::uint64_t rsdt = 0;
  std::uint64_t xsdt = 0;             // 0 without an XSDT
  std::vector<std::uint64_t> tables;  // where each input table went, in input order
  // The first FPDT's basic boot performance table, and the pointers rewritten or not
  // followed (sim/acpi/pointer_targets.h).
  std::optional<std::uint64_t> basic_boot_table;
  std::vector<std::string> findings;
};

// Places whole tables (each one's Length equal to its size) in the core's memory: the
// FACS in ACPI NVS pages, every other table, the RSDP and the root tables in ACPI
// reclaim pages (other types and places as the options say), all below 4 GiB unless the
// FACS is given an address; what an FPDT points at in reserved pages; every checksum is
// set. At most one FADT, FACS and DSDT; a FACS or DSDT needs the FADT that links it.
std::optional<PlacedAcpiTables> PlaceAcpiTables(DxeCore& core, const std::vector<std::vector<std::uint8_t>>& tables,
                                                const AcpiPlacementOptions& options, std::string* error);

// Reads one compiled table and checks that its Length matches the file.
std::optional<std::vector<std::uint8_t>> ReadAcpiTableFile(const std::filesystem::path& path, std::string* error);

// Where the build puts the default board's compiled tables: ../acpi next to the running
// executable.
std::filesystem::path DefaultAcpiTableDir();

// Places the tables of the board's "acpi_tables" HOB, if it has one (its loaded bytes,
// else its files, relative names read from `tableDir`), and records the RSDP, the basic
// boot performance table and the findings in the HOB so that BuildHobList writes the
// hand-over HOB.
bool PlaceBoardAcpiTables(Board& board, DxeCore& core, const std::filesystem::path& tableDir, std::string* error);

// Makes `tables` the board's hand-over in place of its own tables (adding the HOB when
// the board has none), without the root pointer and root tables, which the earlier phase
// builds itself. What the board carries for the tables' pointers stays.
void HandOverTables(Board& board, std::vector<AcpiTableBytes> tables);

}  // namespace sim
