/*
 * Feeds console excerpts to ParseKernelLog and checks the table events, firmware listings,
 * verdicts and problem lists it extracts. It then checks NewProblems across two parsed logs and
 * NormalizeProblem on literal lines.
 */
#include "sim/os_check/kernel_log.h"

#include <gtest/gtest.h>

namespace sim {
namespace {

// Excerpts of serial consoles of Debian 12's 6.1 kernel under qemu's legacy BIOS.
constexpr char kUpgradeExcerpt[] =
    R"([    0.000000] ACPI: APIC ACPI table found in initrd [kernel/firmware/acpi/APIC.aml][0x92]
[    0.000000] ACPI: MCFG ACPI table found in initrd [kernel/firmware/acpi/MCFG.aml][0x3c]
[    0.000000] ACPI: ACPI OVERRIDE: Unknown signature [kernel/firmware/acpi/FACS.aml]
[    0.000000] ACPI: ACPI OVERRIDE: Bad table checksum [kernel/firmware/acpi/SSDT1.aml]
[    0.000000] ACPI: DSDT ACPI table found in initrd [kernel/firmware/acpi/DSDT.aml][0x474]
[    0.000000] ACPI: RSDP 0x00000000000F59D0 000014 (v00 BRDSIM)
[    0.000000] ACPI: RSDT 0x000000001FFE1D68 000034 (v01 BRDSIM CLIENT   00000001 BXPC 00000001)
[    0.000000] ACPI: Table Upgrade: override [DSDT-BRDSIM-CLIENT  ]
[    0.000000] ACPI: DSDT 0x000000001FFE0040 Physical table override, new table: 0x000000001FDF92A6
[    0.000000] ACPI: DSDT 0x000000001FDF92A6 000474 (v02 BRDSIM CLIENT   00000002 INTL 20200925)
[    0.000000] ACPI: FACS 0x000000001FFE0000 000040
[    0.000000] ACPI: Table Upgrade: install [SSDT-BRDSIM-THERMAL ]
[    0.000000] ACPI: Table Upgrade: install [NHLT-BRDSIM-BRDSIMNH]
)";

// Firmware listings with and without an OEM header, a "Reserving" line whose column 10 is not "
// 0x" and so is no listing, and the DMI and SMBIOS lines.
constexpr char kProbeExcerpt[] = R"([    0.000000] SMBIOS 2.8 present.
[    0.000000] DMI: QEMU Standard PC (i440FX + PIIX, 1996), BIOS 1.16.2-debian-1.16.2-1 04/01/2014
[    0.000000] ACPI: FACP 0x000000001FFE1BE4 000074 (v01 BRDSIM CLIENT   00000001 BXPC 00000001)
[    0.000000] ACPI: DSDT 0x000000001FFE0040 001BA4 (v01 BRDSIM CLIENT   00000001 BXPC 00000001)
[    0.000000] ACPI: FACS 0x000000001FFE0000 000040
[    0.000000] ACPI: Reserving DSDT table memory at [mem 0x1ffe0040-0x1ffe1be3]
)";

// The lines without time stamps come from the guest's init and pass through WithoutTimestamp
// unchanged. "[Firmware Info]" is not one of the problem marks, and "PCI: not using MMCONFIG"
// lacks "MMCONFIG at".
constexpr char kInputTablesExcerpt[] = R"([    2.131952] ACPI: 2 ACPI AML tables successfully acquired and loaded
[    2.175696] ACPI: Interpreter enabled
[    2.187647] [Firmware Info]: PCI: MMCONFIG at [mem 0xc0000000-0xcfffffff] not reserved in ACPI motherboard resources
[    2.187781] PCI: not using MMCONFIG
[    2.271674] acpi PNP0A08:00: _OSC: OS supports [ASPM ClockPM Segments MSI HPX-Type3]
[    2.272645] acpi PNP0A08:00: _OSC: not requesting OS control; OS requires [ExtendedConfig ASPM ClockPM MSI]
[    3.414635] ACPI Error: Could not disable RealTimeClock events (20220331/evxfevnt-243)
OSCHECK: init reached
OSCHECK: sb-devices 17
OSCHECK: table DSDT
OSCHECK: done
[    9.475361] WARNING: CPU: 0 PID: 126 at kernel/exit.c:819 do_exit+0x8eb/0xb10
)";

// Four problem lines, one of them shared with kInputTablesExcerpt, and no done marker, so done
// stays false.
constexpr char kPublishedTablesExcerpt[] = R"([    0.000000] DMI: BRDSIM Client Board CB-1/CB-1, BIOS 1.0 12/01/2026
[    2.661637] ACPI: 2 ACPI AML tables successfully acquired and loaded
[    2.700179] ACPI: Interpreter enabled
[    2.711913] PCI: MMCONFIG at [mem 0xc0000000-0xcfffffff] reserved in ACPI motherboard resources
[    2.804875] acpi PNP0A08:00: _OSC: OS supports [ExtendedConfig ASPM ClockPM Segments MSI HPX-Type3]
[    2.823368] acpi PNP0A08:00: _OSC: OS now controls [PCIeHotplug PME AER PCIeCapability LTR]
[    3.100000] ACPI BIOS Error (bug): Failure creating named object [\_SB.PCI0.RP01], AE_ALREADY_EXISTS (20220331/dswload2-326)
[    3.100100] ACPI Error: AE_ALREADY_EXISTS, During name lookup/catalog (20220331/psobject-220)
[    3.414635] ACPI Error: Could not disable RealTimeClock events (20220331/evxfevnt-243)
[    3.500000] [Firmware Bug]: TSC_DEADLINE disabled due to Errata; please update microcode to version: 0x3a (or later)
OSCHECK: init reached
OSCHECK: sb-devices 18
)";

// The RSDP, RSDT, DSDT and FACS listings give firmware tables but no events, so only the initrd,
// OVERRIDE and Table Upgrade lines appear below.
TEST(KernelLog, TableUpgradeLinesBecomeEventsInLogOrder) {
  const KernelLog log = ParseKernelLog(kUpgradeExcerpt);
  struct Expected {
    TableEvent::Kind kind;
    const char* signature;
    const char* file;
    const char* oem_table_id;
    const char* reason;
  };
  using K = TableEvent::Kind;
  // Replaced and added events keep the table ID's padding from the fixed-width cut, e.g. "CLIENT
  // ", and have no file or reason; found and refused events have no IDs.
  const Expected expected[] = {
      {K::kFound, "APIC", "kernel/firmware/acpi/APIC.aml", "", ""},
      {K::kFound, "MCFG", "kernel/firmware/acpi/MCFG.aml", "", ""},
      {K::kRefused, "FACS", "kernel/firmware/acpi/FACS.aml", "", "Unknown signature"},
      {K::kRefused, "SSDT", "kernel/firmware/acpi/SSDT1.aml", "", "Bad table checksum"},
      {K::kFound, "DSDT", "kernel/firmware/acpi/DSDT.aml", "", ""},
      {K::kReplaced, "DSDT", "", "CLIENT  ", ""},
      {K::kAdded, "SSDT", "", "THERMAL ", ""},
      {K::kAdded, "NHLT", "", "BRDSIMNH", ""},
  };
  ASSERT_EQ(std::size(expected), log.tables.size());
  for (std::size_t i = 0; i < log.tables.size(); ++i) {
    const TableEvent& e = log.tables[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(expected[i].kind, e.kind);
    EXPECT_EQ(expected[i].signature, e.signature);
    EXPECT_EQ(expected[i].file, e.file);
    EXPECT_EQ(expected[i].oem_table_id, e.oem_table_id);
    EXPECT_EQ(expected[i].reason, e.reason);
    if (e.kind == K::kReplaced || e.kind == K::kAdded) EXPECT_EQ("BRDSIM", e.oem_id);
  }
  // A bad checksum is a problem of the tables; an unknown signature is the kernel's limit.
  EXPECT_EQ((std::vector<std::string>{"ACPI: ACPI OVERRIDE: Bad table checksum [kernel/firmware/acpi/SSDT1.aml]"}),
            log.problems);
  // The listing after an override is not the firmware's: the first listing of each counts.
  const FirmwareTable* dsdt = FindFirmwareTable(log, "DSDT");
  ASSERT_NE(nullptr, dsdt);
  // The "Physical table override" line is rejected because its length column holds "Physic", so
  // the first DSDT listing accepted is the new table's.
  EXPECT_EQ(0x1FDF92A6u, dsdt->address);
}

TEST(KernelLog, TheProbeGivesTheFirmwareTablesAndTheDmiLine) {
  const KernelLog log = ParseKernelLog(kProbeExcerpt);
  struct Case {
    const char* signature;
    std::uint64_t address;
    std::uint32_t revision;
  };
  // The FACS line has no "(v" part, so its revision stays 0.
  for (const Case& c : {Case{"FACP", 0x1FFE1BE4, 1}, Case{"DSDT", 0x1FFE0040, 1}, Case{"FACS", 0x1FFE0000, 0}}) {
    const FirmwareTable* t = FindFirmwareTable(log, c.signature);
    ASSERT_NE(nullptr, t) << c.signature;
    EXPECT_EQ(c.address, t->address) << c.signature;
    EXPECT_EQ(c.revision, t->oem_revision) << c.signature;
  }
  // No APIC line is in this excerpt, so the lookup returns null.
  EXPECT_EQ(nullptr, FindFirmwareTable(log, "APIC"));
  EXPECT_EQ("QEMU Standard PC (i440FX + PIIX, 1996), BIOS 1.16.2-debian-1.16.2-1 04/01/2014", log.dmi);
  EXPECT_TRUE(log.smbios);
  EXPECT_FALSE(log.init_reached);
  // This excerpt has neither an "Interpreter enabled" line nor an init marker.
  EXPECT_FALSE(log.interpreter_enabled);
}

TEST(KernelLog, NamespaceVerdictsAndProblemsUpToTheInitsLastLine) {
  const KernelLog log = ParseKernelLog(kInputTablesExcerpt);
  EXPECT_TRUE(log.interpreter_enabled);
  EXPECT_EQ(2, log.aml_tables_loaded);
  EXPECT_EQ(17, log.sb_devices);
  EXPECT_TRUE(log.init_reached);
  EXPECT_TRUE(log.done);
  // The "[Firmware Info]" line is stored because it contains both "PCI: MMCONFIG at " and
  // "reserved"; the next line lacks "MMCONFIG at".
  EXPECT_NE(std::string::npos, log.mmconfig.find("not reserved in ACPI motherboard resources"));
  // Both PNP0A08 lines contain "_OSC" and are kept in log order.
  ASSERT_EQ(2u, log.osc.size());
  EXPECT_NE(std::string::npos, log.osc[1].find("not requesting OS control"));
  // The kernel's warning after the done marker (a power-off the chipset does not have) is
  // not read.
  EXPECT_EQ((std::vector<std::string>{"ACPI Error: Could not disable RealTimeClock events (20220331/evxfevnt-243)"}),
            log.problems);
  EXPECT_TRUE(log.dmi.empty());
  EXPECT_FALSE(log.smbios);
}

TEST(KernelLog, NewProblemsAreThoseTheBaselineLacksCountedAsMultisets) {
  const KernelLog ours = ParseKernelLog(kPublishedTablesExcerpt);
  const KernelLog baseline = ParseKernelLog(kInputTablesExcerpt);
  // The BIOS Error line, the two ACPI Error lines and the Firmware Bug line.
  EXPECT_EQ(4u, ours.problems.size());
  EXPECT_EQ("BRDSIM Client Board CB-1/CB-1, BIOS 1.0 12/01/2026", ours.dmi);
  EXPECT_NE(std::string::npos, ours.mmconfig.find("] reserved in ACPI motherboard resources"));
  EXPECT_FALSE(ours.done);
  const std::vector<std::string> fresh = NewProblems(ours, baseline);
  // Only the real-time clock error is in the baseline, so the two AE_ALREADY_EXISTS lines and the
  // Firmware Bug line remain, in the order of ours.
  ASSERT_EQ(3u, fresh.size());
  EXPECT_NE(std::string::npos, fresh[0].find("AE_ALREADY_EXISTS"));
  EXPECT_NE(std::string::npos, fresh[2].find("[Firmware Bug]"));
  // Each baseline line cancels its own count.
  EXPECT_TRUE(NewProblems(baseline, baseline).empty());
  // Twice in ours, once in the baseline: new once.
  KernelLog twice = baseline;
  twice.problems.push_back(twice.problems.front());
  EXPECT_EQ(1u, NewProblems(twice, baseline).size());
}

TEST(KernelLog, NormalizedProblemsIgnoreHexadecimalNumbersOnly) {
  struct Case {
    const char* line;
    const char* normalized;
  };
  for (const Case& c : {
           // The address and the bracketed size both become 0x_; the version stamp has no 0x and
           // stays; "0x " has no hex digit after it, so it is kept.
           Case{"ACPI Error: Region SystemMemory at 0x1FDF92A6 [0x10]", "ACPI Error: Region SystemMemory at 0x_ [0x_]"},
           Case{"ACPI Error: (20220331/evxfevnt-243)", "ACPI Error: (20220331/evxfevnt-243)"},
           Case{"ACPI Warning: 0x is not a number", "ACPI Warning: 0x is not a number"},
       })
    EXPECT_EQ(c.normalized, NormalizeProblem(c.line)) << c.line;
}

}  // namespace
}  // namespace sim
