// The ACPI tables a check hands to Linux through the initrd table upgrade, and what is
// read from them: the OEM IDs qemu's own tables are stamped with, the processor count,
// and each table's copy with its OEM revision raised above the firmware's (so the kernel
// takes it in place of the firmware table of the same signature and IDs) and, for the
// FADT, the DSDT and FACS pointers set to where the BIOS placed its own. Every change
// keeps the table's byte sum, so a table with a bad checksum stays bad.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct TableFile {
  std::string name;  // the file it came from ("DSDT.dat", "SSDT1.dat", "dsdt.aml")
  std::vector<std::uint8_t> bytes;
  std::string Signature() const;  // the first four bytes ("RSDP" for a root pointer)
};

// Every *.dat and *.aml file of a directory (by name), or every table of an acpidump
// text file. Files shorter than a signature are refused.
std::optional<std::vector<TableFile>> ReadTableSet(const std::filesystem::path& path, std::string* error);

// The root pointer and the root tables belong to the BIOS: they are not handed over.
bool IsRootTable(const TableFile& t);

// The OEM ID and OEM table ID of the DSDT (else the FADT) up to their first NUL, as qemu
// is to stamp its tables; nullopt when the set has neither table.
struct OemIds {
  std::string oem_id, oem_table_id;
};
std::optional<OemIds> OemIdsOf(const std::vector<TableFile>& tables);

// Enabled processors of the MADT (local APIC and x2APIC entries); 1 without a MADT.
unsigned ProcessorCount(const std::vector<TableFile>& tables);

// Where the BIOS's own tables lie, and the OEM revision of its tables.
struct FirmwarePlacement {
  std::uint64_t dsdt = 0, facs = 0;
  std::uint32_t oem_revision = 0;
};

// The copy handed over: the OEM revision raised to at least the firmware's + 1, the FADT's
// FIRMWARE_CTRL/DSDT (and X_ forms, when the table holds them) set to the firmware's, the
// checksum moved by what changed. A FACS and a table shorter than a header go unchanged.
std::vector<std::uint8_t> HandoverCopy(const TableFile& table, const FirmwarePlacement& firmware);

// The structures of an SMBIOS dump (entry point at offset 0, "_SM3_" or "_SM_" with the
// table's offset in the file) without the end-of-table structure: what qemu's
// "-smbios file=" takes. Empty when the dump is not one.
std::vector<std::uint8_t> SmbiosStructures(const std::vector<std::uint8_t>& dump);

}  // namespace sim
