// The board description: everything the simulator needs to know about one board, as
// parsed from a board file (format in docs/board-format.md). Plain data; the machine
// model, the DXE core model, the variable store and the configuration database are
// each built from it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "sim/board/image_sources_description.h"
#include "sim/board/pcie_topology.h"
#include "sim/board/platform_health_description.h"
#include "sim/board/sparse_bytes.h"
#include "support/uefi/guid.h"

namespace sim {

// Virtual time each kind of hardware access costs. Every access advances the virtual
// clock, so busy-wait loops on the PM timer end after a deterministic number of reads.
struct AccessCosts {
  std::uint64_t io_ns = 1000;
  std::uint64_t mmio_ns = 250;
  std::uint64_t msr_ns = 100;
  std::uint64_t cpuid_ns = 100;
  std::uint64_t cr_ns = 50;
  std::uint64_t cpu_ns = 20;  // flags read, interrupt enable and disable
  std::uint64_t wbinvd_ns = 800;
  std::uint64_t pause_ns = 40;
};

struct MachineParams {
  std::uint32_t pm_timer_start = 0;     // 24-bit counter value at virtual time 0
  std::uint8_t pm_timer_high_bits = 0;  // constant bits 24-31 of every timer read
  bool interrupts_enabled = true;       // initial interrupt flag of every processor
  std::uint64_t cr0 = 0x80000033;       // PG, NE, ET, MP, PE
  std::uint64_t cr3 = 0;
  std::uint64_t cr4 = 0x00000668;  // OSXMMEXCPT, OSFXSR, MCE, PAE, DE
  AccessCosts costs;
};

// One CPUID answer. Without a sub-leaf the entry answers every sub-leaf of its leaf
// that has no entry of its own.
struct CpuidEntry {
  std::uint32_t leaf = 0;
  std::optional<std::uint32_t> subleaf;
  std::uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

struct Processor {
  std::uint32_t apic_id = 0;
  std::vector<CpuidEntry> cpuid;                // processor defaults merged in
  std::map<std::uint32_t, std::uint64_t> msrs;  // index -> value
};

struct PciDevice {
  std::uint8_t bus = 0, device = 0, function = 0;
  SparseBytes config;  // within the 4 KiB configuration space; other bytes are 0
};

struct MmioRegion {
  std::uint64_t base = 0, size = 0;
  SparseBytes contents;  // other bytes of the region are 0
};

struct SidebandPort {
  std::uint8_t port_id = 0;
  SparseBytes registers;  // offsets within the port's 64 KiB; other bytes read all ones
};

struct BoardVariable {
  std::u16string name;  // without the terminating NUL
  EFI_GUID guid{};
  std::uint32_t attributes = 0;
  std::vector<std::uint8_t> data;
};

struct VariableStoreLimits {
  std::uint64_t maximum_storage_size = 3 * 1024 * 1024;
  std::uint64_t maximum_variable_size = 64 * 1024;
};

struct ResourceDescriptorHob {
  EFI_GUID owner{};
  std::uint32_t resource_type = 0;
  std::uint32_t resource_attribute = 0;
  std::uint64_t physical_start = 0;
  std::uint64_t resource_length = 0;
};

struct FvHob {
  std::uint64_t base = 0, length = 0;
};

struct Fv2Hob {
  std::uint64_t base = 0, length = 0;
  EFI_GUID fv_name{}, file_name{};
};

struct Fv3Hob {
  std::uint64_t base = 0, length = 0;
  std::uint32_t authentication_status = 0;
  bool extracted_fv = false;
  EFI_GUID fv_name{}, file_name{};
};

struct GuidHob {
  EFI_GUID name{};
  std::vector<std::uint8_t> data;  // the payload after the 24-byte header
  // The length its header states, when the board gives one that need not match what the
  // HOB takes in the list (24 + payload, rounded up to 8): a hand-over that lies.
  std::optional<std::uint16_t> stated_length;
};

// A pointer inside a handed-over table that leads out of the table list, to memory the
// earlier phase fills: the FPDT's basic boot and S3 performance table pointers.
enum class AcpiPointer { kFpdtBasicBoot, kFpdtS3 };

// The bytes such a pointer leads to, when the board carries them.
struct AcpiPointedAt {
  AcpiPointer pointer = AcpiPointer::kFpdtBasicBoot;
  std::vector<std::uint8_t> bytes;
};

// A table given as bytes instead of a file (boardsim boot --acpidump); `name` says where
// it came from in errors.
struct AcpiTableBytes {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

// ACPI tables an earlier boot phase built and hands over in the ACPI table HOB. The
// boot places the files (or the loaded bytes, which replace them) in memory (sim/acpi)
// and records the RSDP's address; a list not yet placed (rsdp 0) is left out of the HOB
// list.
struct AcpiTablesHob {
  std::vector<std::string> tables;  // table files; relative paths name files in the table directory
  std::uint64_t rsdp = 0;
  std::vector<AcpiPointedAt> pointed_at;  // each pointer at most once
  std::vector<AcpiTableBytes> loaded;     // when not empty, handed over instead of `tables`
  // Set by the placement: the basic boot performance table the first handed-over FPDT
  // points at (nullopt without an FPDT, 0 when its pointer was not followed), and the
  // pointers it rewrote or could not follow.
  std::optional<std::uint64_t> basic_boot_table;
  std::vector<std::string> findings;
};

// The controller-port HOB (support/uefi/controller_port_hob.h): the two external-port
// controllers and the root port each sits behind. Records not given are all zero.
struct ControllerPortRecord {
  std::uint8_t present = 0;    // 1 = present
  std::uint8_t kind = 0;       // 1 hub root port, 2 system-agent port
  std::uint8_t root_port = 0;  // counting from 1
};
struct ControllerPortsHob {
  std::vector<ControllerPortRecord> records;  // at most two
};

using BoardHob = std::variant<ResourceDescriptorHob, FvHob, Fv2Hob, Fv3Hob, GuidHob, AcpiTablesHob, ControllerPortsHob>;

struct HobDescription {
  std::uint32_t boot_mode = 0;  // BOOT_WITH_FULL_CONFIGURATION
  std::vector<BoardHob> hobs;   // in board order, after the hand-off HOB
};

enum class PcdType : std::uint8_t { kUint8, kUint16, kUint32, kUint64, kBool, kPointer };

// One configuration value. Values without a token space are those reached by token
// number alone; the others by (token space, token number).
struct PcdEntry {
  std::optional<EFI_GUID> token_space;
  std::uint64_t token = 0;
  PcdType type = PcdType::kUint8;
  std::uint64_t value = 0;          // numeric and boolean types
  std::vector<std::uint8_t> bytes;  // pointer type: the buffer, whose size is the maximum size
};

// One key press of the console script.
struct ScriptedKey {
  std::uint16_t scan_code = 0;
  char16_t unicode_char = 0;
  bool operator==(const ScriptedKey&) const = default;
};

// Platform pieces outside the drivers (docs/board-format.md, "platform").
struct ConsoleDescription {
  bool input = true;   // ConIn present
  bool output = true;  // ConOut present
  std::vector<ScriptedKey> keys;
};

// The register mailbox at 0xFE000000.
struct MailboxDescription {
  SparseBytes registers;         // the register file a command reads, offsets 0-0xFFFF
  std::uint32_t busy_reads = 0;  // status reads that still show busy after each command
  bool never_ready = false;      // busy stays set for good
  bool error = false;            // every command completes with the error bit
};

// The network controller's PHY behind bus 0, device 31, function 6.
struct PhyDescription {
  std::uint16_t revision = 0;
  std::uint32_t zero_reads = 0;  // revision reads that return 0 before the revision
  bool semaphore_stuck = false;  // the ownership bit never reads back as set
  bool command_stuck = false;    // PHY commands never complete
};

// A discrete controller (an external-port controller of its own) behind a root port on
// bus 0: it answers configuration cycles at device 0, function 0 of whatever secondary
// bus the root port holds at the time. Command 0x13 written to its register 0x54C sets
// bit 0 of 0x548 (done) with the security level in bits 15-8; 0 written clears bit 0.
struct DiscreteControllerDescription {
  std::uint8_t port_device = 0, port_function = 0;
  std::uint16_t vendor_id = 0x8086, device_id = 0x15EA;
  std::optional<std::uint8_t> security_level;  // none: a command never completes
  std::uint32_t absent_reads = 0;              // configuration reads answered with all ones first
};

// A driver image of the firmware that other drivers identify by its file name.
struct FirmwareDriverImage {
  EFI_GUID file{};
  std::optional<std::uint32_t> driver_binding_version;
  std::optional<std::string> component_name;  // served by the component-name protocol
  bool component_name2 = false;               // served by the second protocol instead
};

// The SMBIOS records the firmware's own platform component publishes (docs/board-format.md,
// "platform.smbios"): system, baseboard, chassis, slots, memory and boot status.
struct SmbiosSystemDescription {
  std::string manufacturer = "BRDSIM", product = "Client Board", version = "1.0", serial = "BRDSIM-0001";
  EFI_GUID uuid = {0x6B3C1A2D, 0x4E5F, 0x4A7B, {0x9C, 0x8D, 0x1E, 0x2F, 0x3A, 0x4B, 0x5C, 0x6D}};
  std::string sku = "BRDSIM-CLIENT", family = "Client";
};
struct SmbiosBoardDescription {
  std::string manufacturer = "BRDSIM", product = "Client Board", version = "1.0", serial = "BRDSIM-MB-0001",
              asset_tag = "", location = "Main board";
};
struct SmbiosChassisDescription {
  std::string manufacturer = "BRDSIM", version = "1.0", serial = "BRDSIM-CH-0001", asset_tag = "", sku = "";
  std::uint8_t type = 0x03;  // desktop
};
// A slot (type 9) behind a root port on bus 0 of segment 0.
struct SmbiosSlotDescription {
  std::string designation;
  std::uint8_t device = 0, function = 0;
  std::uint8_t slot_type = 0xA5;  // PCI Express
  std::uint8_t bus_width = 0x0A;  // x4
  std::uint16_t slot_id = 0;
  bool hot_plug = false;
};
// A memory device (type 17) of the one memory array.
struct SmbiosMemoryDescription {
  std::string locator, bank, manufacturer, serial, part_number;
  std::uint32_t size_mib = 0;
  std::uint16_t speed_mts = 0;
  std::uint8_t memory_type = 0x1A;  // DDR4
  std::uint8_t form_factor = 0x09;  // DIMM
};
struct SmbiosDescription {
  SmbiosSystemDescription system;
  SmbiosBoardDescription baseboard;
  SmbiosChassisDescription chassis;
  // Absent: one slot per hot-plug root port of the PCI Express topology.
  std::optional<std::vector<SmbiosSlotDescription>> slots;
  // Absent: DefaultSmbiosMemory() (sim/board/smbios_parser.h).
  std::optional<std::vector<SmbiosMemoryDescription>> memory;
  std::uint32_t maximum_capacity_mib = 65536;
};

struct PlatformDescription {
  std::uint8_t smbios_major = 3, smbios_minor = 3;
  SmbiosDescription smbios;
  ConsoleDescription console;
  MailboxDescription mailbox;
  PhyDescription phy;
  std::optional<std::string> graphics_version;  // GraphicsVersionProtocol's version text
  bool network_boot = false;                    // the network boot protocol is installed
  std::vector<FirmwareDriverImage> firmware_drivers;
  std::vector<DiscreteControllerDescription> discrete_controllers;
};

// A platform protocol that is only data: the simulator installs `interface` (these very
// bytes, held by the board) on a new handle before the drivers start. The board gives either
// the bytes or the configuration blocks of a policy block table, from which the parser
// builds the bytes (docs/board-format.md, "protocols").
struct BoardProtocol {
  EFI_GUID guid{};
  std::vector<std::uint8_t> interface;
};

// The eight deliverables a board can dispatch.
inline constexpr const char* kDeliverableNames[] = {"AmlNamePatcher", "PlatformServices", "ImageAuthPolicy",
                                                    "HotPlugPadding", "AcpiFixups",       "AcpiTableManager",
                                                    "SetupDefaults",  "EntryListFilter"};

struct Board {
  std::string name;
  MachineParams machine;
  std::vector<Processor> processors;   // index 0 is the boot processor; never empty
  std::vector<PciDevice> pci_devices;  // the topology's functions included
  std::vector<PcieRootPort> pcie_topology;
  std::vector<MmioRegion> mmio_regions;
  std::vector<SidebandPort> sideband;
  SparseBytes io_ports;  // offsets are port numbers
  SparseBytes cmos;      // offsets are upper-bank indexes 0-127
  std::vector<BoardVariable> variables;
  VariableStoreLimits variable_store;
  HobDescription hobs;
  std::vector<PcdEntry> pcds;
  std::vector<std::string> drivers;  // deliverable names; all eight when the file names none
  PlatformHealthDescription platform_health;
  PlatformDescription platform;
  std::vector<BoardProtocol> protocols;
  ImageSourcesDescription image_sources;
};

}  // namespace sim
