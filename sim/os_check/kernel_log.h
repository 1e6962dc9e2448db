// What a Linux kernel's boot log says about the ACPI tables and SMBIOS structures it was
// given: which tables of the initrd it took (replaced, added) or refused, the namespace,
// its ACPI errors and warnings and firmware-bug lines, the DMI line, the PCI Express
// configuration window and the host bridge's _OSC; and what the guest's init printed.
// Pure text work, so that captured logs can be read without running anything.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// The line the check's init prints first, and last before it stops the machine.
inline constexpr std::string_view kInitReachedMarker = "OSCHECK: init reached";
inline constexpr std::string_view kInitDoneMarker = "OSCHECK: done";

struct TableEvent {
  enum class Kind { kFound, kRefused, kReplaced, kAdded };
  Kind kind = Kind::kFound;
  std::string signature;
  std::string oem_id, oem_table_id;  // replaced and added: as the kernel prints them
  std::string file;                  // found and refused: the file in the initrd
  std::string reason;                // refused: the kernel's words ("Unknown signature")
};

// A table the kernel lists from the firmware ("ACPI: DSDT 0x000000001FFE0040 001BA4 (v01 ...").
struct FirmwareTable {
  std::string signature;
  std::uint64_t address = 0;
  std::uint32_t oem_revision = 0;  // 0 for a table without a header of that form (FACS)
};

struct KernelLog {
  std::vector<FirmwareTable> firmware_tables;  // the first listing of each signature
  std::vector<TableEvent> tables;              // in log order
  bool interpreter_enabled = false;
  int aml_tables_loaded = -1;  // -1 when the log does not say
  int sb_devices = -1;         // devices under \_SB, as the guest's init counted them
  // ACPI errors, warnings and exceptions, firmware-bug lines and refused initrd tables
  // other than by signature, each without its time stamp, in log order.
  std::vector<std::string> problems;
  std::string dmi;  // the text after "DMI: ", empty without the line
  bool smbios = false;
  std::string mmconfig;          // the last "PCI: MMCONFIG at ..." verdict line
  std::vector<std::string> osc;  // the host bridges' _OSC lines
  bool init_reached = false;
  bool done = false;  // the init's last line came
};

// The first listing of `signature`, or null.
const FirmwareTable* FindFirmwareTable(const KernelLog& log, std::string_view signature);

// Reads the serial console text of a boot. Lines after the done marker are not read (the
// machine is being stopped then).
KernelLog ParseKernelLog(std::string_view text);

// A problem line as compared across boots: hexadecimal numbers stand as "0x_", since
// table addresses and sizes differ between two sets of tables.
std::string NormalizeProblem(std::string_view line);

// The problems of `ours` that `baseline` does not have, counted as multisets of
// normalized lines (a line twice in ours and once in the baseline is new once).
std::vector<std::string> NewProblems(const KernelLog& ours, const KernelLog& baseline);

}  // namespace sim
