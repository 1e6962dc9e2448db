/*
 * Exercises ParseBoard, ParseBoardFileText and LoadBoardFile against inline JSON and temporary
 * files, plus the GUID text helpers that board parsing relies on. One board that touches every
 * section is parsed and checked field by field, including how little-endian values land in sparse
 * byte images and how per-processor entries override processor_defaults. A table of malformed
 * boards pins the exact single error line each rule produces, with a prefix flag where only the
 * start of the line is fixed. File tests write through mkstemp paths and check that that path
 * heads every error, and a variant test checks that "extends": "default" merges configuration
 * values by token over the default board.
 */
#include "sim/board/board_parser.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>

#include "sim/board/default_board.h"
#include "sim/board/guid_text.h"
#include "support/uefi/hob.h"

namespace sim {
namespace {

// A board that uses every section, with numbers in both forms.
constexpr const char* kFullBoard = R"({
  "name": "test board",
  "machine": {"pm_timer_start": "0xABCDEF", "pm_timer_high_bits": 255, "interrupts_enabled": false,
              "cr3": "0x1000", "costs": {"io_ns": 7, "pause_ns": 3}},
  "processor_defaults": {
    "cpuid": [{"leaf": 1, "eax": "0x000B0671"}, {"leaf": 4, "subleaf": 0, "eax": 1}],
    "msrs": [{"index": "0xFE", "value": "0x0D0A"}, {"index": "0x1B", "value": "0xFEE00800"}]
  },
  "processors": [
    {"apic_id": 0, "msrs": [{"index": "0x1B", "value": "0xFEE00900"}]},
    {"apic_id": 2, "cpuid": [{"leaf": 1, "eax": "0x000B0672"}]}
  ],
  "pci_devices": [{"bus": 1, "device": 31, "function": 7,
                   "config": [{"offset": 0, "width": 4, "value": "0x7A048086"}, {"offset": "0xFFC", "bytes": "01 02 0304"}]}],
  "mmio_regions": [{"base": "0xFED00000", "size": "0x400", "contents": [{"offset": 8, "width": 8, "value": "0x0102030405060708"}]}],
  "sideband": [{"port_id": "0x80", "registers": [{"offset": "0x3E00", "width": 4, "value": "0x3210"}]}],
  "io_ports": [{"offset": "0x1830", "width": 4, "value": 3}],
  "cmos": [{"offset": 3, "width": 1, "value": 1}],
  "variable_store": {"maximum_storage_size": "0x10000", "maximum_variable_size": 64},
  "variables": [{"name": "Setup\u00e9", "guid": "ec87d643-eba4-4bb5-a1e5-3f3e36b20da9", "attributes": 7, "size": 8,
                 "data": [{"offset": 6, "width": 2, "value": "0xBEEF"}]}],
  "hobs": {"boot_mode": "BOOT_ON_S3_RESUME", "list": [
    {"type": "resource_descriptor", "resource_type": "memory_mapped_io", "attributes": "0x403", "start": "0xC0000000", "length": "0x10000000"},
    {"type": "fv", "base": "0xFF000000", "length": "0x100000"},
    {"type": "fv2", "base": 1, "length": 2, "fv_name": "3AAEF47D-0B49-4E00-8486-B38DB90470D5", "file_name": "D45FDD44-3713-4BAA-BF1F-0DE2D35896CC"},
    {"type": "fv3", "base": 3, "length": 4, "authentication_status": 5, "extracted_fv": true,
     "fv_name": "3AAEF47D-0B49-4E00-8486-B38DB90470D5", "file_name": "D45FDD44-3713-4BAA-BF1F-0DE2D35896CC"},
    {"type": "guid", "guid": "74A81EAA-033C-4783-BE2B-848574A697B7", "size": 5, "data": [{"offset": 0, "bytes": "0100000001"}]},
    {"type": "acpi_tables", "tables": ["facp.aml", "/abs/dsdt.aml"],
     "pointed_at": [{"pointer": "fpdt_s3", "size": 8, "data": [{"offset": 0, "bytes": "53335054"}]},
                    {"pointer": "fpdt_basic_boot", "size": 56}]},
    {"type": "controller_ports", "controllers": [{"present": 1, "kind": 2, "root_port": 3}, {"kind": 1}]}
  ]},
  "pcd": [
    {"token": 287, "type": "uint8", "value": 1},
    {"token": 577, "type": "pointer", "size": 6, "data": [{"offset": 0, "bytes": "42524453494D"}]},
    {"token": 541, "type": "bool", "value": true},
    {"token_space": "977C97C1-47E1-4B6B-9669-436699CBE45B", "token": "0x200001", "type": "uint32", "value": "0x10000000"}
  ],
  "drivers": ["AcpiTableManager", "AmlNamePatcher"]
})";

TEST(BoardParser, ReadsEverySection) {
  std::string error;
  // kFullBoard gives numbers both as JSON integers and as "0x" hex strings, so one successful call
  // shows both forms are accepted in every section.
  const std::optional<Board> b = ParseBoard(kFullBoard, "full.json", &error);
  // Streaming error makes a failed parse print the parser's own one-line reason instead of a bare
  // false.
  ASSERT_TRUE(b) << error;

  EXPECT_EQ(b->name, "test board");
  // pm_timer_start came from the hex string "0xABCDEF" and pm_timer_high_bits from the decimal
  // 255, so both number forms reach the same integer fields.
  EXPECT_EQ(b->machine.pm_timer_start, 0xABCDEFu);
  EXPECT_EQ(b->machine.pm_timer_high_bits, 0xFF);
  EXPECT_FALSE(b->machine.interrupts_enabled);
  EXPECT_EQ(b->machine.cr3, 0x1000u);
  EXPECT_EQ(b->machine.costs.io_ns, 7u);
  EXPECT_EQ(b->machine.costs.pause_ns, 3u);
  EXPECT_EQ(b->machine.costs.mmio_ns, AccessCosts{}.mmio_ns);  // not given: default

  // Processor entries override the defaults by MSR index and by (leaf, sub-leaf).
  ASSERT_EQ(b->processors.size(), 2u);
  // Processor 0 replaces the default MSR 0x1B value 0xFEE00800 with 0xFEE00900, while processor 1
  // gives no MSRs and so inherits both default entries, 0x1B and 0xFE.
  EXPECT_EQ(b->processors[0].msrs.at(0x1B), 0xFEE00900u);
  EXPECT_EQ(b->processors[1].msrs.at(0x1B), 0xFEE00800u);
  EXPECT_EQ(b->processors[1].msrs.at(0xFE), 0x0D0Au);
  EXPECT_EQ(b->processors[1].apic_id, 2u);
  // Returns the eax of leaf 1 in a processor's CPUID list, or 0 when there is none, a value no
  // expectation below uses.
  auto leaf1 = [](const Processor& p) {
    for (const CpuidEntry& e : p.cpuid)
      if (e.leaf == 1) return e.eax;
    return 0u;
  };
  EXPECT_EQ(leaf1(b->processors[0]), 0x000B0671u);
  EXPECT_EQ(leaf1(b->processors[1]), 0x000B0672u);
  // Processor 1's leaf-1 entry replaces the default leaf-1 entry rather than being appended,
  // leaving two entries: leaf 1 and the inherited leaf 4 sub-leaf 0.
  EXPECT_EQ(b->processors[1].cpuid.size(), 2u);

  ASSERT_EQ(b->pci_devices.size(), 1u);
  const PciDevice& d = b->pci_devices[0];
  EXPECT_EQ(d.bus, 1);
  EXPECT_EQ(d.device, 31);
  EXPECT_EQ(d.function, 7);
  // config holds sparse assignments that ApplySparse writes into a 4096-byte image. The width-4
  // value 0x7A048086 at offset 0 is stored little-endian, so byte 0 is 0x86 and byte 3 is 0x7A.
  // The bytes string "01 02 0304", spaces allowed, fills 0xFFC to 0xFFF in order, ending on the
  // last byte of the space.
  std::array<std::uint8_t, 4096> config{};
  ApplySparse(d.config, config);
  EXPECT_EQ(config[0], 0x86);
  EXPECT_EQ(config[3], 0x7A);
  EXPECT_EQ(config[0xFFC], 0x01);
  EXPECT_EQ(config[0xFFF], 0x04);

  ASSERT_EQ(b->mmio_regions.size(), 1u);
  // An 8-byte value 0x0102030405060708 becomes one run of eight bytes, least significant first.
  EXPECT_EQ(b->mmio_regions[0].contents[0].bytes,
            (std::vector<std::uint8_t>{0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}));
  EXPECT_EQ(b->sideband[0].port_id, 0x80);
  EXPECT_EQ(b->io_ports[0].offset, 0x1830u);
  EXPECT_EQ(b->cmos[0].offset, 3u);

  ASSERT_EQ(b->variables.size(), 1u);
  EXPECT_EQ(b->variables[0].name, u"Setup\u00e9");
  EXPECT_EQ(GuidToText(b->variables[0].guid), "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9");
  // size 8 gives an 8-byte zero buffer; the width-2 value 0xBEEF at offset 6 fills bytes 6 and 7
  // as EF then BE, and bytes 0 to 5 stay zero.
  EXPECT_EQ(b->variables[0].data, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0xEF, 0xBE}));
  EXPECT_EQ(b->variable_store.maximum_variable_size, 64u);

  EXPECT_EQ(b->hobs.boot_mode, BOOT_ON_S3_RESUME);
  // HOBs keep the order of hobs.list, so index i below is list entry i, and std::get throws if an
  // entry was parsed into a different alternative.
  ASSERT_EQ(b->hobs.hobs.size(), 7u);
  // The resource_type name "memory_mapped_io" is matched to the EFI_RESOURCE_MEMORY_MAPPED_IO
  // constant.
  EXPECT_EQ(std::get<ResourceDescriptorHob>(b->hobs.hobs[0]).resource_type, EFI_RESOURCE_MEMORY_MAPPED_IO);
  EXPECT_EQ(std::get<FvHob>(b->hobs.hobs[1]).length, 0x100000u);
  // The fv3 entry keeps extracted_fv, given as a JSON boolean.
  EXPECT_TRUE(std::get<Fv3Hob>(b->hobs.hobs[3]).extracted_fv);
  EXPECT_EQ(std::get<GuidHob>(b->hobs.hobs[4]).data, (std::vector<std::uint8_t>{1, 0, 0, 0, 1}));
  EXPECT_EQ(std::get<AcpiTablesHob>(b->hobs.hobs[5]).tables, (std::vector<std::string>{"facp.aml", "/abs/dsdt.aml"}));
  // The JSON gives no rsdp for this HOB, and the field is expected to read as 0.
  EXPECT_EQ(std::get<AcpiTablesHob>(b->hobs.hobs[5]).rsdp, 0u);
  const std::vector<AcpiPointedAt>& pointed = std::get<AcpiTablesHob>(b->hobs.hobs[5]).pointed_at;
  ASSERT_EQ(2u, pointed.size());
  EXPECT_EQ(AcpiPointer::kFpdtS3, pointed[0].pointer);
  // Pointed-at bytes take their length from "size" and are zero-filled: size 8 with four bytes at
  // offset 0 gives those four then four zeros, and the size-56 entry with no data gives 56 zeros.
  EXPECT_EQ((std::vector<std::uint8_t>{'S', '3', 'P', 'T', 0, 0, 0, 0}), pointed[0].bytes);
  EXPECT_EQ(AcpiPointer::kFpdtBasicBoot, pointed[1].pointer);
  EXPECT_EQ(std::vector<std::uint8_t>(56, 0), pointed[1].bytes);
  // The second record names only kind; the checks below show the fields it leaves out.
  const auto& ports = std::get<ControllerPortsHob>(b->hobs.hobs[6]).records;
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0].present, 1);
  EXPECT_EQ(ports[0].kind, 2);
  EXPECT_EQ(ports[0].root_port, 3);
  EXPECT_EQ(ports[1].present, 0);  // not given: zero
  EXPECT_EQ(ports[1].kind, 1);
  EXPECT_EQ(ports[1].root_port, 0);

  ASSERT_EQ(b->pcds.size(), 4u);
  EXPECT_EQ(b->pcds[0].type, PcdType::kUint8);
  // A pointer-type value takes its bytes from data placed within size; here six bytes fill all
  // six.
  EXPECT_EQ(b->pcds[1].bytes, (std::vector<std::uint8_t>{'B', 'R', 'D', 'S', 'I', 'M'}));
  // A bool value given as JSON true is stored in value as 1.
  EXPECT_EQ(b->pcds[2].value, 1u);
  // token_space is set only when the entry names one; its token came from the hex string
  // "0x200001".
  ASSERT_TRUE(b->pcds[3].token_space);
  EXPECT_EQ(b->pcds[3].token, 0x200001u);

  // drivers keep the order they are listed in.
  EXPECT_EQ(b->drivers, (std::vector<std::string>{"AcpiTableManager", "AmlNamePatcher"}));
}

TEST(BoardParser, MinimalBoardGetsDefaults) {
  std::string error;
  // With every section left out the parser still fills processors, drivers, the boot mode and the
  // variable store limits.
  const std::optional<Board> b = ParseBoard(R"({"name": "bare"})", "bare.json", &error);
  ASSERT_TRUE(b) << error;
  ASSERT_EQ(b->processors.size(), 1u);  // one boot processor
  EXPECT_EQ(b->drivers.size(), 8u);     // every deliverable
  EXPECT_EQ(b->hobs.boot_mode, BOOT_WITH_FULL_CONFIGURATION);
  // 64u * 1024 is 65536, the default maximum_variable_size.
  EXPECT_EQ(b->variable_store.maximum_variable_size, 64u * 1024);
}

// One row of the error table: a label printed on failure, the board text, and the error line the
// parser must produce for it.
struct ErrorCase {
  const char* what;
  std::string json;
  std::string expected;  // the whole error line
  bool prefix = false;   // expected is only the beginning of the line
};

// gtest finds this PrintTo overload by argument-dependent lookup when printing a parameter, so
// failures show the row's label instead of a byte dump of the struct.
void PrintTo(const ErrorCase& c, std::ostream* out) { *out << c.what; }

// Wraps fields in an object that already has the required name, so each row fails on its own field
// rather than on "name: required field is missing"; fields must not end with a comma.
std::string WithName(const std::string& fields) { return R"({"name": "t", )" + fields + "}"; }
// Builds a PCI device on bus 0, function 0 with device number n; giving devices in one row
// distinct n keeps them clear of the duplicate-device check.
std::string Device(int n, const std::string& config) {
  return R"({"bus": 0, "device": )" + std::to_string(n) + R"(, "function": 0, "config": [)" + config + "]}";
}

// Rows pin derived numbers: 0x1FF needs two bytes but width is 1; decimal 65536 is reported as
// 0x10000; offset 0xFFE with width 4 ends at 0x1002, past the 0x1000-byte space; width 4 at offset
// 0 covers bytes 0 to 3, so a byte at 2 overlaps; MSR indices 1 and "0x1" are equal once parsed;
// port 0x1806 with width 4 reaches 0x1808; size 65505 is 0xFFE1, one past 0xFFE0; a 65-byte
// product is one past 64.
class BoardParseErrors : public ::testing::TestWithParam<ErrorCase> {};

// Every row must make ParseBoard return nullopt with exactly one line in error; the source name is
// always board.json, so each expected line starts with "board.json: ".
TEST_P(BoardParseErrors, GiveOneLineNamingFileAndPath) {
  const ErrorCase& c = GetParam();
  std::string error;
  EXPECT_FALSE(ParseBoard(c.json, "board.json", &error)) << c.what;
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  if (c.prefix)
    EXPECT_EQ(error.substr(0, c.expected.size()), c.expected) << error;
  else
    EXPECT_EQ(error, c.expected);
}

// Test names come from the row index (case0, case1, and so on) because the labels contain spaces,
// which gtest does not accept in parameter names.
INSTANTIATE_TEST_SUITE_P(
    Table, BoardParseErrors,
    ::testing::Values(
        ErrorCase{"unknown top-level field", WithName(R"("colour": 1)"), "board.json: colour: unknown field"},
        ErrorCase{"unknown nested field",
                  WithName(R"("pci_devices": [)" + Device(0, R"({"offset": 0, "widht": 4, "value": 1})") + "]"),
                  "board.json: pci_devices[0].config[0].widht: unknown field"},
        ErrorCase{"wrong width",
                  WithName(R"("pci_devices": [)" + Device(0, "") + "," + Device(1, "") + "," +
                           Device(2, R"({"offset": "0x10", "width": 3, "value": 1})") + "]"),
                  "board.json: pci_devices[2].config[0].width: must be 1, 2, 4 or 8"},
        ErrorCase{"value too large for its width", WithName(R"("cmos": [{"offset": 0, "width": 1, "value": "0x1FF"}])"),
                  "board.json: cmos[0].value: value 0x1FF does not fit in 1 byte"},
        ErrorCase{"value too large for a 2-byte width",
                  WithName(R"("io_ports": [{"offset": 0, "width": 2, "value": 65536}])"),
                  "board.json: io_ports[0].value: value 0x10000 does not fit in 2 bytes"},
        ErrorCase{"bad GUID", WithName(R"("variables": [{"name": "A", "guid": "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DAZ",
                                          "attributes": 7, "size": 1}])"),
                  "board.json: variables[0].guid: must be a GUID in registry form "
                  "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX"},
        ErrorCase{"GUID with misplaced dashes",
                  WithName(R"("hobs": {"list": [{"type": "guid", "guid": "EC87D643EBA4-4BB5-A1E5-3F3E36B20DA9-",
                                              "size": 0}]})"),
                  "board.json: hobs.list[0].guid: must be a GUID in registry form "
                  "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX"},
        ErrorCase{"offset outside the configuration space",
                  WithName(R"("pci_devices": [)" + Device(0, R"({"offset": "0xFFE", "width": 4, "value": 0})") + "]"),
                  "board.json: pci_devices[0].config[0].offset: offset 0xFFE with 4 byte(s) lies outside the object "
                  "of 0x1000 bytes"},
        ErrorCase{"overlapping byte assignments",
                  WithName(R"("pci_devices": [)" +
                           Device(0, R"({"offset": 0, "width": 4, "value": 0}, {"offset": 2, "bytes": "AA"})") + "]"),
                  "board.json: pci_devices[0].config[1]: overlaps pci_devices[0].config[0]"},
        ErrorCase{"duplicate device", WithName(R"("pci_devices": [)" + Device(3, "") + "," + Device(3, "") + "]"),
                  "board.json: pci_devices[1]: duplicates pci_devices[0] (same bus, device and function)"},
        ErrorCase{"duplicate JSON key", WithName(R"("pci_devices": [{"bus": 0, "bus": 1}])"),
                  "board.json: pci_devices[0].bus: duplicate field"},
        ErrorCase{"duplicate MSR", WithName(R"("processor_defaults": {"msrs": [{"index": 1, "value": 0},
                                                                         {"index": "0x1", "value": 0}]})"),
                  "board.json: processor_defaults.msrs[1]: duplicates processor_defaults.msrs[0]"},
        ErrorCase{"duplicate token", WithName(R"("pcd": [{"token": 5, "type": "uint8", "value": 0},
                                                    {"token": 5, "type": "bool", "value": true}])"),
                  "board.json: pcd[1]: duplicates pcd[0] (same token space and token number)"},
        ErrorCase{"missing name", R"({"machine": {}})", "board.json: name: required field is missing"},
        ErrorCase{"not an object", "[1, 2]", "board.json: must be an object"},
        ErrorCase{"wrong type", WithName(R"("processors": {})"), "board.json: processors: must be an array"},
        ErrorCase{"negative number", WithName(R"("pci_devices": [{"bus": -1, "device": 0, "function": 0}])"),
                  "board.json: pci_devices[0].bus: must not be negative"},
        ErrorCase{"device number out of range", WithName(R"("pci_devices": [{"bus": 0, "device": 32, "function": 0}])"),
                  "board.json: pci_devices[0].device: must be at most 31"},
        ErrorCase{"malformed hex string", WithName(R"("machine": {"cr0": "0xG1"})"),
                  "board.json: machine.cr0: must be a number or a hex string such as \"0x1F\" (at most 16 digits)"},
        ErrorCase{"odd number of hex digits", WithName(R"("cmos": [{"offset": 0, "bytes": "ABC"}])"),
                  "board.json: cmos[0].bytes: must be a string of hex digit pairs such as \"DEADBEEF\""},
        ErrorCase{"bytes together with width", WithName(R"("cmos": [{"offset": 0, "width": 1, "bytes": "AB"}])"),
                  "board.json: cmos[0].width: not allowed together with \"bytes\""},
        ErrorCase{"token value too large", WithName(R"("pcd": [{"token": 287, "type": "uint8", "value": 256}])"),
                  "board.json: pcd[0].value: must be at most 255"},
        ErrorCase{"reserved token number", WithName(R"("pcd": [{"token": 0, "type": "uint8", "value": 0}])"),
                  "board.json: pcd[0].token: token number 0 is reserved"},
        ErrorCase{"boolean token given a number", WithName(R"("pcd": [{"token": 1, "type": "bool", "value": 1}])"),
                  "board.json: pcd[0].value: must be true or false"},
        ErrorCase{"unknown deliverable", WithName(R"("drivers": ["AcpiTableManager", "Shell"])"),
                  "board.json: drivers[1]: unknown deliverable \"Shell\"", true},
        ErrorCase{"board bytes on the PM timer",
                  WithName(R"("io_ports": [{"offset": "0x1806", "width": 4, "value": 0}])"),
                  "board.json: io_ports[0]: ports 0x1808-0x180B are the PM timer, which the machine models itself"},
        ErrorCase{"region over the configuration window",
                  WithName(R"("mmio_regions": [{"base": "0xCFFFF000", "size": "0x2000"}])"),
                  "board.json: mmio_regions[0].base: region overlaps the PCI Express configuration window"},
        ErrorCase{"variable larger than the store allows", WithName(R"("variable_store": {"maximum_variable_size": 16},
                           "variables": [{"name": "A", "guid": "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9",
                                          "attributes": 7, "size": 17}])"),
                  "board.json: variables[0].size: exceeds the variable store's maximum variable size 0x10"},
        ErrorCase{"unknown boot mode", WithName(R"("hobs": {"boot_mode": "BOOT_FAST"})"),
                  "board.json: hobs.boot_mode: unknown name \"BOOT_FAST\"", true},
        ErrorCase{"unknown HOB type", WithName(R"("hobs": {"list": [{"type": "cpu"}]})"),
                  "board.json: hobs.list[0].type: must be one of resource_descriptor, fv, fv2, fv3, guid, acpi_tables, "
                  "controller_ports"},
        ErrorCase{"ACPI table list without tables",
                  WithName(R"("hobs": {"list": [{"type": "acpi_tables", "tables": []}]})"),
                  "board.json: hobs.list[0].tables: must name at least one table file"},
        ErrorCase{"ACPI table list with an empty name",
                  WithName(R"("hobs": {"list": [{"type": "acpi_tables", "tables": ["dsdt.aml", ""]}]})"),
                  "board.json: hobs.list[0].tables[1]: must not be empty"},
        ErrorCase{"unknown pointer of an ACPI table",
                  WithName(R"("hobs": {"list": [{"type": "acpi_tables", "tables": ["fpdt.aml"],
                                                  "pointed_at": [{"pointer": "bgrt_image", "size": 4}]}]})"),
                  "board.json: hobs.list[0].pointed_at[0].pointer: must be fpdt_basic_boot or fpdt_s3"},
        ErrorCase{"one pointer's bytes given twice",
                  WithName(R"("hobs": {"list": [{"type": "acpi_tables", "tables": ["fpdt.aml"],
                                                  "pointed_at": [{"pointer": "fpdt_s3", "size": 8},
                                                                 {"pointer": "fpdt_s3", "size": 16}]}]})"),
                  "board.json: hobs.list[0].pointed_at[1]: duplicates hobs.list[0].pointed_at[0] (same pointer)"},
        ErrorCase{"pointed-at bytes of size 0",
                  WithName(R"("hobs": {"list": [{"type": "acpi_tables", "tables": ["fpdt.aml"],
                                                  "pointed_at": [{"pointer": "fpdt_s3", "size": 0}]}]})"),
                  "board.json: hobs.list[0].pointed_at[0].size: must not be 0"},
        ErrorCase{"pointed-at bytes outside their size",
                  WithName(R"("hobs": {"list": [{"type": "acpi_tables", "tables": ["fpdt.aml"],
                                                  "pointed_at": [{"pointer": "fpdt_s3", "size": 8,
                                                                  "data": [{"offset": 6, "width": 4, "value": 1}]}]}]})"),
                  "board.json: hobs.list[0].pointed_at[0].data[0]", true},
        ErrorCase{
            "two ACPI table lists",
            WithName(
                R"("hobs": {"list": [{"type": "acpi_tables", "tables": ["a"]}, {"type": "fv", "base": 0, "length": 0},
                                              {"type": "acpi_tables", "tables": ["b"]}]})"),
            "board.json: hobs.list[2]: duplicates hobs.list[0] (only one acpi_tables HOB)"},
        ErrorCase{"three controller records",
                  WithName(R"("hobs": {"list": [{"type": "controller_ports", "controllers": [{}, {}, {}]}]})"),
                  "board.json: hobs.list[0].controllers: holds at most two controller records"},
        ErrorCase{"controller record value wider than a byte",
                  WithName(R"("hobs": {"list": [{"type": "controller_ports", "controllers": [{"root_port": 256}]}]})"),
                  "board.json: hobs.list[0].controllers[0].root_port: ", true},
        ErrorCase{"GUID HOB too large for its length field",
                  WithName(R"("hobs": {"list": [{"type": "guid", "guid": "74A81EAA-033C-4783-BE2B-848574A697B7",
                                              "size": 65505}]})"),
                  "board.json: hobs.list[0].size: must be at most 0xFFE0"},
        ErrorCase{"SMBIOS string too long",
                  WithName(R"("platform": {"smbios": {"system": {"product": ")" + std::string(65, 'x') + R"("}}})"),
                  "board.json: platform.smbios.system.product: must be at most 64 bytes"},
        ErrorCase{"SMBIOS chassis type 0", WithName(R"("platform": {"smbios": {"chassis": {"type": 0}}})"),
                  "board.json: platform.smbios.chassis.type: must be 1 to 0x7F"},
        ErrorCase{"SMBIOS slot without designation",
                  WithName(R"("platform": {"smbios": {"slots": [{"designation": "", "device": 28}]}})"),
                  "board.json: platform.smbios.slots[0].designation: must be 1 to 64 bytes"},
        ErrorCase{"SMBIOS memory above the array's capacity",
                  WithName(R"("platform": {"smbios": {"maximum_capacity_mib": 1024,
                                                      "memory": [{"locator": "A", "size_mib": 2048}]}})"),
                  "board.json: platform.smbios.memory: devices hold more than maximum_capacity_mib"},
        ErrorCase{"SMBIOS default memory above a small capacity",
                  WithName(R"("platform": {"smbios": {"maximum_capacity_mib": 1024}})"),
                  "board.json: platform.smbios.memory: devices hold more than maximum_capacity_mib"},
        ErrorCase{"unknown console key", WithName(R"("platform": {"console": {"keys": ["y", "Entr"]}})"),
                  "board.json: platform.console.keys[1]: must be one character or a key name such as Enter, Esc or F1"},
        ErrorCase{"SMBIOS version without a 64-bit entry point",
                  WithName(R"("platform": {"smbios_version": {"major": 2, "minor": 8}})"),
                  "board.json: platform.smbios_version.major: must be 3 or more (the table has a 64-bit entry point)"},
        ErrorCase{"mailbox register outside its space",
                  WithName(R"("platform": {"mailbox": {"registers": [{"offset": "0xFFFE", "width": 4, "value": 1}]}})"),
                  "board.json: platform.mailbox.registers[0]", true},
        ErrorCase{"component-name protocol 2 without a name",
                  WithName(R"("platform": {"firmware_drivers": [{"file": "C358B1F8-8A88-40B6-89BB-28ECD6EDDB24",
                                                                 "component_name2": true}]})"),
                  "board.json: platform.firmware_drivers[0].component_name2: needs component_name"},
        ErrorCase{"two discrete controllers behind one root port",
                  WithName(R"("platform": {"discrete_controllers": [{"root_port": {"device": 28, "function": 1}},
                                                                    {"root_port": {"device": 28, "function": 1}}]})"),
                  "board.json: platform.discrete_controllers[1].root_port: already has a controller"},
        ErrorCase{"discrete controller without its root port",
                  WithName(R"("platform": {"discrete_controllers": [{"device_id": "0x1136"}]})"),
                  "board.json: platform.discrete_controllers[0]", true},
        ErrorCase{"syntax error", "{\n  \"name\": \"t\",\n  oops\n}", "board.json: parse error at line 3, column 3",
                  true}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return "case" + std::to_string(info.index); });

// "{" is malformed, and a null error pointer must still give a clean nullopt with nowhere to store
// the line.
TEST(BoardParser, NullErrorPointerIsAllowed) { EXPECT_FALSE(ParseBoard("{", "x.json", nullptr)); }

TEST(LoadBoardFile, MissingFileIsNamed) {
  std::string error;
  EXPECT_FALSE(LoadBoardFile("/nonexistent/dir/board.json", &error));
  // The text after "cannot read file: " matches the standard strerror wording for the failure, so
  // a missing path and a directory each report their own reason.
  EXPECT_EQ(error, "/nonexistent/dir/board.json: cannot read file: No such file or directory");
  EXPECT_FALSE(LoadBoardFile("/", &error));
  EXPECT_EQ(error, "/: cannot read file: Is a directory");
}

TEST(LoadBoardFile, ReadsFileAndNamesItInErrors) {
  // mkstemp replaces XXXXXX in place and creates the file, so path must be a writable array rather
  // than a string literal.
  char path[] = "/tmp/board_parser_testXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // Only the name is needed; each later brace block's temporary ofstream truncates, writes and
  // closes the file before it is parsed.
  close(fd);
  { std::ofstream(path) << R"({"name": "from file"})"; }
  std::string error;
  const std::optional<Board> b = LoadBoardFile(path, &error);
  ASSERT_TRUE(b) << error;
  EXPECT_EQ(b->name, "from file");

  { std::ofstream(path) << R"({"name": "x", "pcd": 5})"; }
  EXPECT_FALSE(LoadBoardFile(path, &error));
  // An error from a loaded file starts with its path, not with a fixed source name.
  EXPECT_EQ(error, std::string(path) + ": pcd: must be an array");
  std::remove(path);
}

TEST(BoardParser, ReadsThePlatformObject) {
  std::string error;
  const std::optional<Board> b = ParseBoard(WithName(R"("platform": {
      "smbios_version": {"major": 3, "minor": 0},
      "console": {"input": false, "keys": ["N", "Enter", "F1", "\u00e9"]},
      "mailbox": {"busy_reads": 3, "error": true},
      "phy": {"revision": "0x1234", "zero_reads": 2},
      "graphics_version": "9.0.1055", "network_boot": true,
      "firmware_drivers": [{"file": "8D3168FD-8CD5-4B35-9AA0-3C964D4CC14A", "component_name": "RST"}],
      "discrete_controllers": [{"root_port": {"device": 6, "function": 0}, "device_id": "0x1136", "absent_reads": 4},
                               {"root_port": {"device": 28, "function": 2}, "security_level": 5}]})"),
                                            "board.json", &error);
  ASSERT_TRUE(b) << error;
  const PlatformDescription& p = b->platform;
  // smbios_version's major and minor land in smbios_major and smbios_minor.
  EXPECT_EQ(3, p.smbios_major);
  EXPECT_EQ(0, p.smbios_minor);
  EXPECT_FALSE(p.console.input);
  // console.output is not given and defaults to true, while input was set false.
  EXPECT_TRUE(p.console.output);
  EXPECT_EQ((std::vector<ScriptedKey>{{0, u'N'}, {0, u'\r'}, {0x0B, 0}, {0, u'\u00e9'}}), p.console.keys);
  EXPECT_EQ(3u, p.mailbox.busy_reads);
  EXPECT_TRUE(p.mailbox.error);
  // never_ready is not given and stays false, alongside the busy_reads and error that were.
  EXPECT_FALSE(p.mailbox.never_ready);
  EXPECT_EQ(0x1234, p.phy.revision);
  EXPECT_EQ(2u, p.phy.zero_reads);
  EXPECT_EQ("9.0.1055", p.graphics_version.value_or(""));
  EXPECT_TRUE(p.network_boot);
  ASSERT_EQ(1u, p.firmware_drivers.size());
  EXPECT_EQ("RST", p.firmware_drivers[0].component_name.value_or(""));
  // Fields left out of a firmware_drivers entry stay empty: no driver binding version, and
  // component_name2 false.
  EXPECT_FALSE(p.firmware_drivers[0].driver_binding_version.has_value());
  EXPECT_FALSE(p.firmware_drivers[0].component_name2);
  ASSERT_EQ(2u, p.discrete_controllers.size());
  EXPECT_EQ(6, p.discrete_controllers[0].port_device);
  // The first controller gives no vendor_id, so 0x8086 is filled in, and no security_level, so
  // that stays empty.
  EXPECT_EQ(0x8086, p.discrete_controllers[0].vendor_id);
  EXPECT_EQ(0x1136, p.discrete_controllers[0].device_id);
  EXPECT_FALSE(p.discrete_controllers[0].security_level.has_value()) << "never answers";
  EXPECT_EQ(4u, p.discrete_controllers[0].absent_reads);
  EXPECT_EQ(2, p.discrete_controllers[1].port_function);
  // The second controller gives no device_id and gets 0x15EA; port_function comes from
  // root_port.function.
  EXPECT_EQ(0x15EA, p.discrete_controllers[1].device_id);
  EXPECT_EQ(std::optional<std::uint8_t>(5), p.discrete_controllers[1].security_level);
}

// A variant names the default board and gives what differs: its configuration values
// replace the default's of the same token and add the others; everything else stays.
TEST(LoadBoardFile, AVariantExtendsTheDefaultBoard) {
  char path[] = "/tmp/board_parser_testXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  {
    // The variant names token 287, which replaces the default board's entry, and token 9999, which
    // is added.
    std::ofstream(path) << R"({"extends": "default", "name": "variant",
                                "pcd": [{"token": 287, "type": "uint8", "value": 5},
                                        {"token": 9999, "type": "uint8", "value": 7}]})";
  }
  std::string error;
  const std::optional<Board> variant = LoadBoardFile(path, &error);
  ASSERT_TRUE(variant) << error;
  // The default board is parsed straight from DefaultBoardJson as the reference the variant is
  // compared against.
  const Board base = *ParseBoard(DefaultBoardJson(), "default", &error);
  EXPECT_EQ("variant", variant->name);
  EXPECT_EQ(base.pci_devices.size(), variant->pci_devices.size());
  EXPECT_EQ(base.variables.size(), variant->variables.size());
  // Exactly one more entry than the base: 287 is replaced in place and only 9999 is new.
  EXPECT_EQ(base.pcds.size() + 1, variant->pcds.size());
  // Returns the value of the token outside any token space, or 0xDEAD when no entry matches, so a
  // missing token fails the checks against 5 and 7.
  const auto value = [](const Board& b, std::uint64_t token) {
    for (const auto& p : b.pcds)
      if (!p.token_space && p.token == token) return p.value;
    return std::uint64_t{0xDEAD};
  };
  EXPECT_EQ(5u, value(*variant, 287));
  EXPECT_EQ(7u, value(*variant, 9999));
  // Token 31 is not named by the variant, so both boards must agree on it.
  EXPECT_EQ(value(base, 31), value(*variant, 31));

  { std::ofstream(path) << R"({"extends": "other"})"; }
  // Only the string "default" may follow extends; any other name is an error on the extends field.
  EXPECT_FALSE(LoadBoardFile(path, &error));
  EXPECT_EQ(error, std::string(path) + ": extends: only \"default\" can be extended");
  std::remove(path);
}

// A malformed variant ends in one error line from the board parser, never an exception.
TEST(ParseBoardFileText, MalformedVariantsGiveOneErrorLine) {
  // Each text is a variant with one malformed part: pcd entries that are not objects, an entry
  // lacking type and value, pcd not an array, a non-string name, and a non-string extends.
  for (const char* text :
       {R"({"extends": "default", "pcd": [1]})", R"({"extends": "default", "pcd": [1, {"token": 31}]})",
        R"({"extends": "default", "pcd": 5})", R"({"extends": "default", "name": 5})", R"({"extends": 7})"}) {
    std::string error;
    EXPECT_FALSE(ParseBoardFileText(text, "variant.json", &error)) << text;
    // rfind with start position 0 can only match at the beginning, so this checks the error starts
    // with "variant.json: ".
    EXPECT_EQ(0u, error.rfind("variant.json: ", 0)) << text << " -> " << error;
    EXPECT_EQ(std::string::npos, error.find('\n')) << error;
  }
}

TEST(GuidText, RoundTripsAndRejectsMalformedText) {
  // Lowercase hex digits are accepted, and the text comes back in uppercase.
  const auto g = ParseGuidText("7739f24c-93d7-11d4-9a3a-0090273fc14d");
  ASSERT_TRUE(g);
  // The _guid literal builds the expected value from the same text, so parsing and the literal
  // must agree byte for byte.
  EXPECT_EQ(*g, "7739F24C-93D7-11D4-9A3A-0090273FC14D"_guid);
  EXPECT_EQ(GuidToText(*g), "7739F24C-93D7-11D4-9A3A-0090273FC14D");
  // Rejected: empty text, one digit short, one digit extra, '+' in place of a dash, and a space in
  // place of a digit.
  for (const char* bad : {"", "7739F24C-93D7-11D4-9A3A-0090273FC14", "7739F24C-93D7-11D4-9A3A-0090273FC14D0",
                          "7739F24C+93D7-11D4-9A3A-0090273FC14D", "7739F24C-93D7-11D4-9A3A-0090273FC1 D"})
    EXPECT_FALSE(ParseGuidText(bad)) << bad;
}

}  // namespace
}  // namespace sim
