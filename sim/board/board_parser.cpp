/*
 * Turns board text into a Board. LoadBoardFile reads the file, and ParseBoardFileText first lets
 * VariantMerge lay a file that "extends": "default" over the default board text. ParseBoard then
 * runs ParseStrict and ParseTop, which hands each top-level section to its own parser in a fixed
 * order, filling one Board. Some sections read what earlier ones stored: variables are checked
 * against variable_store, processors inherit processor_defaults, and MMIO regions are compared
 * with earlier regions. Every failure throws a BoardError with a path, which ParseBoard turns into
 * a single line "source: path: message".
 */
#include "sim/board/board_parser.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include <nlohmann/json.hpp>

#include "sim/board/board_json.h"
#include "sim/board/default_board.h"
#include "sim/board/guid_text.h"
#include "sim/board/image_sources_parser.h"
#include "sim/board/platform_health_parser.h"
#include "sim/board/platform_parser.h"
#include "sim/board/protocol_parser.h"

namespace sim {

namespace {

using board_json::Element;
using board_json::Fail;
using board_json::Fields;
using board_json::Hex;
using board_json::Json;
using board_json::OptionalUnsigned;
using board_json::ReadArray;
using board_json::ReadBool;
using board_json::ReadGuid;
using board_json::ReadSparse;
using board_json::ReadString;
using board_json::ReadUnsigned;

// The PCI Express configuration window, [0xC0000000, 0xD0000000); no MMIO region may overlap it.
constexpr std::uint64_t kPciExpressBase = 0xC0000000;
constexpr std::uint64_t kPciExpressSize = 0x10000000;
// The sideband window, [0xE0000000, 0xE1000000); no MMIO region may overlap it either.
constexpr std::uint64_t kSidebandBase = 0xE0000000;
constexpr std::uint64_t kSidebandSize = 0x01000000;
// Sizes that bound the sparse bytes of each section: one device's configuration space, one
// sideband port's registers, the whole I/O port space, and the CMOS bytes.
constexpr std::uint64_t kPciConfigSize = 0x1000;
constexpr std::uint64_t kSidebandPortSize = 0x10000;
constexpr std::uint64_t kIoSpaceSize = 0x10000;
constexpr std::uint64_t kCmosSize = 128;
// A GUID HOB's 16-bit length covers the 24-byte header and the payload rounded up to 8.
constexpr std::uint64_t kGuidHobMaxPayload = 0xFFF8 - 24;

// A range of I/O ports, [first, first + count), with the owner text used in the error message.
struct ReservedPorts {
  std::uint64_t first, count;
  const char* owner;
};
// I/O ports the machine models itself; board bytes there would never be seen.
constexpr ReservedPorts kReservedPorts[] = {
    {0x72, 2, "the CMOS index and data ports"},
    {0x80, 1, "the progress-code port"},
    {0x1808, 4, "the PM timer"},
};

// Decodes UTF-8 into UTF-16 (surrogate pairs above U+FFFF).
std::u16string Utf8ToUtf16(const std::string& text, const std::string& path) {
  std::u16string out;
  // The lead byte decides how many continuation bytes follow. A stray continuation byte or a lead
  // byte of five or more bytes fails at once.
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::uint32_t cp = 0;
    std::size_t extra = 0;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      extra = 3;
    } else {
      Fail(path, "is not valid UTF-8");
    }
    for (std::size_t k = 1; k <= extra; ++k) {
      // A sequence cut off by the end of the text is rejected here.
      if (i + k >= text.size()) Fail(path, "is not valid UTF-8");
      const auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) Fail(path, "is not valid UTF-8");
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms are rejected: C0 80 decodes to 0 with one extra byte, which is below the 0x80
    // minimum. Surrogate code points and values above 0x10FFFF are rejected as well.
    const std::uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
    if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) Fail(path, "is not valid UTF-8");
    // This runs after decoding, so a plain 0x00 byte is refused too.
    if (cp == 0) Fail(path, "must not contain NUL");
    // U+1F600 minus 0x10000 is 0xF600; 0xF600 >> 10 = 0x3D gives 0xD83D, and 0xF600 & 0x3FF =
    // 0x200 gives 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += extra + 1;
  }
  return out;
}

void ParseMachine(const Json& value, const std::string& path, MachineParams* m) {
  const Fields f(value, path,
                 {"pm_timer_start", "pm_timer_high_bits", "interrupts_enabled", "cr0", "cr3", "cr4", "costs"});
  // pm_timer_start is limited to 24 bits. Unlike the other fields, an absent pm_timer_start or
  // pm_timer_high_bits becomes 0 rather than keeping the value already in *m.
  m->pm_timer_start = static_cast<std::uint32_t>(OptionalUnsigned(f, "pm_timer_start", 0, 0xFFFFFF));
  m->pm_timer_high_bits = static_cast<std::uint8_t>(OptionalUnsigned(f, "pm_timer_high_bits", 0, 0xFF));
  if (const Json* v = f.Optional("interrupts_enabled"))
    m->interrupts_enabled = ReadBool(*v, f.PathOf("interrupts_enabled"));
  // Absent control registers keep whatever *m already holds.
  m->cr0 = OptionalUnsigned(f, "cr0", m->cr0);
  m->cr3 = OptionalUnsigned(f, "cr3", m->cr3);
  m->cr4 = OptionalUnsigned(f, "cr4", m->cr4);
  if (const Json* costs = f.Optional("costs")) {
    const Fields c(*costs, f.PathOf("costs"),
                   {"io_ns", "mmio_ns", "msr_ns", "cpuid_ns", "cr_ns", "cpu_ns", "wbinvd_ns", "pause_ns"});
    // Each absent cost member keeps its current value in m->costs, so a board may override a
    // single cost.
    AccessCosts& a = m->costs;
    a.io_ns = OptionalUnsigned(c, "io_ns", a.io_ns);
    a.mmio_ns = OptionalUnsigned(c, "mmio_ns", a.mmio_ns);
    a.msr_ns = OptionalUnsigned(c, "msr_ns", a.msr_ns);
    a.cpuid_ns = OptionalUnsigned(c, "cpuid_ns", a.cpuid_ns);
    a.cr_ns = OptionalUnsigned(c, "cr_ns", a.cr_ns);
    a.cpu_ns = OptionalUnsigned(c, "cpu_ns", a.cpu_ns);
    a.wbinvd_ns = OptionalUnsigned(c, "wbinvd_ns", a.wbinvd_ns);
    a.pause_ns = OptionalUnsigned(c, "pause_ns", a.pause_ns);
  }
}

std::vector<CpuidEntry> ParseCpuid(const Json& value, const std::string& path) {
  std::vector<CpuidEntry> entries;
  // An entry without a subleaf is keyed with -1, so it and an entry with subleaf 0 count as
  // different.
  std::map<std::pair<std::uint32_t, std::int64_t>, std::size_t> seen;  // (leaf, sub-leaf or -1) -> index
  const Json::array_t& list = ReadArray(value, path);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Fields f(list[i], Element(path, i), {"leaf", "subleaf", "eax", "ebx", "ecx", "edx"});
    CpuidEntry e;
    e.leaf = static_cast<std::uint32_t>(ReadUnsigned(f.Required("leaf"), f.PathOf("leaf"), 0xFFFFFFFF));
    if (const Json* s = f.Optional("subleaf"))
      e.subleaf = static_cast<std::uint32_t>(ReadUnsigned(*s, f.PathOf("subleaf"), 0xFFFFFFFF));
    e.eax = static_cast<std::uint32_t>(OptionalUnsigned(f, "eax", 0, 0xFFFFFFFF));
    e.ebx = static_cast<std::uint32_t>(OptionalUnsigned(f, "ebx", 0, 0xFFFFFFFF));
    e.ecx = static_cast<std::uint32_t>(OptionalUnsigned(f, "ecx", 0, 0xFFFFFFFF));
    e.edx = static_cast<std::uint32_t>(OptionalUnsigned(f, "edx", 0, 0xFFFFFFFF));
    const auto key = std::make_pair(e.leaf, e.subleaf ? static_cast<std::int64_t>(*e.subleaf) : -1);
    const auto [it, fresh] = seen.emplace(key, i);
    // The duplicate check runs after every field is read, so a field error in the same entry is
    // reported first.
    if (!fresh) Fail(f.path(), "duplicates " + Element(path, it->second));
    entries.push_back(e);
  }
  return entries;
}

std::map<std::uint32_t, std::uint64_t> ParseMsrs(const Json& value, const std::string& path) {
  std::map<std::uint32_t, std::uint64_t> msrs;
  std::map<std::uint32_t, std::size_t> seen;
  const Json::array_t& list = ReadArray(value, path);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Fields f(list[i], Element(path, i), {"index", "value"});
    const auto index = static_cast<std::uint32_t>(ReadUnsigned(f.Required("index"), f.PathOf("index"), 0xFFFFFFFF));
    const std::uint64_t v = ReadUnsigned(f.Required("value"), f.PathOf("value"));
    const auto [it, fresh] = seen.emplace(index, i);
    if (!fresh) Fail(f.path(), "duplicates " + Element(path, it->second));
    // Indexes are unique at this point, so the assignment never overwrites.
    msrs[index] = v;
  }
  return msrs;
}

// A processor's own CPUID entries replace the defaults with the same (leaf, sub-leaf).
std::vector<CpuidEntry> MergeCpuid(const std::vector<CpuidEntry>& defaults, const std::vector<CpuidEntry>& own) {
  // Surviving defaults come first, then all of the processor's own entries. Optionals are
  // compared, so an entry without a subleaf replaces only a default without one. Defaults {leaf
  // 1}, {leaf 7 sub 0} with own {leaf 1} give {leaf 7 sub 0}, {own leaf 1}.
  std::vector<CpuidEntry> merged;
  for (const CpuidEntry& d : defaults) {
    bool replaced = false;
    for (const CpuidEntry& o : own) replaced = replaced || (o.leaf == d.leaf && o.subleaf == d.subleaf);
    if (!replaced) merged.push_back(d);
  }
  merged.insert(merged.end(), own.begin(), own.end());
  return merged;
}

void ParseProcessors(const Fields& top, Board* board) {
  std::vector<CpuidEntry> defaultCpuid;
  std::map<std::uint32_t, std::uint64_t> defaultMsrs;
  if (const Json* d = top.Optional("processor_defaults")) {
    const Fields f(*d, top.PathOf("processor_defaults"), {"cpuid", "msrs"});
    if (const Json* c = f.Optional("cpuid")) defaultCpuid = ParseCpuid(*c, f.PathOf("cpuid"));
    if (const Json* m = f.Optional("msrs")) defaultMsrs = ParseMsrs(*m, f.PathOf("msrs"));
  }
  const Json* list = top.Optional("processors");
  if (list == nullptr) {
    // Without a "processors" list the board gets exactly one processor, APIC ID 0, carrying the
    // defaults as they are.
    board->processors.push_back(Processor{0, defaultCpuid, defaultMsrs});
    return;
  }
  const std::string path = top.PathOf("processors");
  const Json::array_t& entries = ReadArray(*list, path);
  // An explicit but empty list is refused rather than falling back to the single default
  // processor.
  if (entries.empty()) Fail(path, "must list at least one processor");
  std::map<std::uint32_t, std::size_t> apicIds;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Fields f(entries[i], Element(path, i), {"apic_id", "cpuid", "msrs"});
    Processor p;
    p.apic_id = static_cast<std::uint32_t>(ReadUnsigned(f.Required("apic_id"), f.PathOf("apic_id"), 0xFFFFFFFF));
    const auto [it, fresh] = apicIds.emplace(p.apic_id, i);
    if (!fresh) Fail(f.PathOf("apic_id"), "duplicates " + Element(path, it->second));
    std::vector<CpuidEntry> own;
    if (const Json* c = f.Optional("cpuid")) own = ParseCpuid(*c, f.PathOf("cpuid"));
    p.cpuid = MergeCpuid(defaultCpuid, own);
    // Start from the default MSRs; the processor's own MSRs then overwrite by index and leave the
    // other defaults in place.
    p.msrs = defaultMsrs;
    if (const Json* m = f.Optional("msrs"))
      for (const auto& [index, v] : ParseMsrs(*m, f.PathOf("msrs"))) p.msrs[index] = v;
    board->processors.push_back(std::move(p));
  }
}

void ParsePciDevices(const Json& value, const std::string& path, Board* board) {
  const Json::array_t& list = ReadArray(value, path);
  std::map<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>, std::size_t> seen;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Fields f(list[i], Element(path, i), {"bus", "device", "function", "config"});
    PciDevice d;
    // The limits follow the PCI address fields: bus up to 255, device up to 31, function up to 7.
    // Each device's config must fit in the 0x1000-byte configuration space.
    d.bus = static_cast<std::uint8_t>(ReadUnsigned(f.Required("bus"), f.PathOf("bus"), 255));
    d.device = static_cast<std::uint8_t>(ReadUnsigned(f.Required("device"), f.PathOf("device"), 31));
    d.function = static_cast<std::uint8_t>(ReadUnsigned(f.Required("function"), f.PathOf("function"), 7));
    const auto [it, fresh] = seen.emplace(std::make_tuple(d.bus, d.device, d.function), i);
    if (!fresh) Fail(f.path(), "duplicates " + Element(path, it->second) + " (same bus, device and function)");
    if (const Json* c = f.Optional("config")) d.config = ReadSparse(*c, f.PathOf("config"), kPciConfigSize);
    board->pci_devices.push_back(std::move(d));
  }
}

bool Overlaps(std::uint64_t base, std::uint64_t size, std::uint64_t otherBase, std::uint64_t otherSize) {
  // Ranges are half-open, so [0x1000,0x2000) and [0x2000,0x3000) do not overlap.
  return base < otherBase + otherSize && otherBase < base + size;
}

void ParseMmioRegions(const Json& value, const std::string& path, Board* board) {
  const Json::array_t& list = ReadArray(value, path);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Fields f(list[i], Element(path, i), {"base", "size", "contents"});
    MmioRegion r;
    r.base = ReadUnsigned(f.Required("base"), f.PathOf("base"));
    r.size = ReadUnsigned(f.Required("size"), f.PathOf("size"));
    if (r.size == 0) Fail(f.PathOf("size"), "must not be 0");
    // Catches a region that wraps past 2^64. Base 0xFFFFFFFFFFFFF000 with size 0x2000 sums to
    // 0x1000 < base. A region ending exactly at 2^64 sums to 0 and is refused too.
    if (r.base + r.size < r.base) Fail(f.PathOf("size"), "region ends beyond the 64-bit address space");
    if (Overlaps(r.base, r.size, kPciExpressBase, kPciExpressSize))
      Fail(f.PathOf("base"), "region overlaps the PCI Express configuration window");
    if (Overlaps(r.base, r.size, kSidebandBase, kSidebandSize))
      Fail(f.PathOf("base"), "region overlaps the sideband window");
    // The new region is compared with every region already stored; the message names the stored
    // region's index.
    for (std::size_t j = 0; j < board->mmio_regions.size(); ++j) {
      const MmioRegion& o = board->mmio_regions[j];
      if (Overlaps(r.base, r.size, o.base, o.size)) Fail(f.path(), "overlaps " + Element(path, j));
    }
    // Contents are bounded by the region's own size, so an offset is relative to base.
    if (const Json* c = f.Optional("contents")) r.contents = ReadSparse(*c, f.PathOf("contents"), r.size);
    board->mmio_regions.push_back(std::move(r));
  }
}

void ParseSideband(const Json& value, const std::string& path, Board* board) {
  const Json::array_t& list = ReadArray(value, path);
  std::map<std::uint64_t, std::size_t> seen;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Fields f(list[i], Element(path, i), {"port_id", "registers"});
    SidebandPort p;
    p.port_id = static_cast<std::uint8_t>(ReadUnsigned(f.Required("port_id"), f.PathOf("port_id"), 255));
    const auto [it, fresh] = seen.emplace(p.port_id, i);
    if (!fresh) Fail(f.PathOf("port_id"), "duplicates " + Element(path, it->second));
    // "registers" is required here, unlike "contents" and "config" in the other sections.
    p.registers = ReadSparse(f.Required("registers"), f.PathOf("registers"), kSidebandPortSize);
    board->sideband.push_back(std::move(p));
  }
}

void ParseIoPorts(const Json& value, const std::string& path, Board* board) {
  board->io_ports = ReadSparse(value, path, kIoSpaceSize);
  for (std::size_t i = 0; i < board->io_ports.size(); ++i) {
    const ByteRun& run = board->io_ports[i];
    // A run at 0x70 of 4 bytes covers 0x70-0x73 and hits 0x72-0x73. The message then reads "ports
    // 0x72-0x73 are the CMOS index and data ports, which the machine models itself".
    for (const ReservedPorts& r : kReservedPorts)
      if (Overlaps(run.offset, run.bytes.size(), r.first, r.count))
        Fail(Element(path, i), "ports " + Hex(r.first) + "-" + Hex(r.first + r.count - 1) + " are " + r.owner +
                                   ", which the machine models itself");
  }
}

void ParseVariables(const Json& value, const std::string& path, Board* board) {
  const Json::array_t& list = ReadArray(value, path);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Fields f(list[i], Element(path, i), {"name", "guid", "attributes", "size", "data"});
    BoardVariable v;
    // The name is stored as UTF-16 and must not be empty after conversion.
    v.name = Utf8ToUtf16(ReadString(f.Required("name"), f.PathOf("name")), f.PathOf("name"));
    if (v.name.empty()) Fail(f.PathOf("name"), "must not be empty");
    v.guid = ReadGuid(f.Required("guid"), f.PathOf("guid"));
    v.attributes =
        static_cast<std::uint32_t>(ReadUnsigned(f.Required("attributes"), f.PathOf("attributes"), 0xFFFFFFFF));
    const std::uint64_t size = ReadUnsigned(f.Required("size"), f.PathOf("size"));
    if (size == 0) Fail(f.PathOf("size"), "must not be 0");
    // Reads variable_store.maximum_variable_size, so ParseVariableStore has to run first; ParseTop
    // keeps that order.
    if (size > board->variable_store.maximum_variable_size)
      Fail(f.PathOf("size"),
           "exceeds the variable store's maximum variable size " + Hex(board->variable_store.maximum_variable_size));
    // The data is zero-filled to `size`, and "data" overlays only the bytes it names.
    v.data.assign(size, 0);
    if (const Json* d = f.Optional("data")) ApplySparse(ReadSparse(*d, f.PathOf("data"), size), v.data);
    // Duplicates are matched on name and GUID together; the same name under another GUID is
    // allowed.
    for (std::size_t j = 0; j < board->variables.size(); ++j)
      if (board->variables[j].name == v.name && board->variables[j].guid == v.guid)
        Fail(f.path(), "duplicates " + Element(path, j) + " (same name and GUID)");
    board->variables.push_back(std::move(v));
  }
}

void ParseVariableStore(const Json& value, const std::string& path, Board* board) {
  const Fields f(value, path, {"maximum_storage_size", "maximum_variable_size"});
  VariableStoreLimits& l = board->variable_store;
  // Absent limits keep the Board's existing values, and the checks below apply to the resulting
  // pair.
  l.maximum_storage_size = OptionalUnsigned(f, "maximum_storage_size", l.maximum_storage_size);
  l.maximum_variable_size = OptionalUnsigned(f, "maximum_variable_size", l.maximum_variable_size);
  if (l.maximum_variable_size == 0) Fail(f.PathOf("maximum_variable_size"), "must not be 0");
  if (l.maximum_variable_size > l.maximum_storage_size)
    Fail(f.PathOf("maximum_variable_size"), "must not exceed maximum_storage_size");
}

struct NamedValue {
  const char* name;
  std::uint32_t value;
};

// Boot modes of the PI specification, volume 1.
constexpr NamedValue kBootModes[] = {
    {"BOOT_WITH_FULL_CONFIGURATION", 0x00},
    {"BOOT_WITH_MINIMAL_CONFIGURATION", 0x01},
    {"BOOT_ASSUMING_NO_CONFIGURATION_CHANGES", 0x02},
    {"BOOT_WITH_FULL_CONFIGURATION_PLUS_DIAGNOSTICS", 0x03},
    {"BOOT_WITH_DEFAULT_SETTINGS", 0x04},
    {"BOOT_ON_S4_RESUME", 0x05},
    {"BOOT_ON_S5_RESUME", 0x06},
    {"BOOT_WITH_MFG_MODE_SETTINGS", 0x07},
    {"BOOT_ON_S2_RESUME", 0x10},
    {"BOOT_ON_S3_RESUME", 0x11},
    {"BOOT_ON_FLASH_UPDATE", 0x12},
    {"BOOT_IN_RECOVERY_MODE", 0x20},
};

// Resource types of the PI specification, volume 3 (resource descriptor HOB).
constexpr NamedValue kResourceTypes[] = {
    {"system_memory", 0},         {"memory_mapped_io", 1}, {"io", 2},          {"firmware_device", 3},
    {"memory_mapped_io_port", 4}, {"memory_reserved", 5},  {"io_reserved", 6},
};

template <std::size_t N>
std::uint32_t ReadNamedOrNumber(const Json& value, const std::string& path, const NamedValue (&names)[N],
                                std::uint64_t max) {
  if (value.is_string()) {
    const std::string& s = value.get_ref<const std::string&>();
    for (const NamedValue& n : names)
      if (s == n.name) return n.value;
    if (!(s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))) {
      std::string known;
      for (const NamedValue& n : names) known += (known.empty() ? "" : ", ") + std::string(n.name);
      Fail(path, "unknown name \"" + s + "\" (known: " + known + ")");
    }
  }
  return static_cast<std::uint32_t>(ReadUnsigned(value, path, max));
}

// What the FPDT's performance table pointers lead to. A performance table fits a page
// or a few.
constexpr std::uint64_t kPointedAtMaxSize = 0x10000;

std::vector<AcpiPointedAt> ReadPointedAt(const Json& value, const std::string& path) {
  static constexpr struct {
    const char* name;
    AcpiPointer pointer;
  } kPointers[] = {{"fpdt_basic_boot", AcpiPointer::kFpdtBasicBoot}, {"fpdt_s3", AcpiPointer::kFpdtS3}};
  std::vector<AcpiPointedAt> out;
  // at[j] is the list index that out[j] came from, so the duplicate message names the original
  // element.
  std::vector<std::size_t> at;  // the element each pointer came from
  const Json::array_t& list = ReadArray(value, path);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Fields f(list[i], Element(path, i), {"pointer", "size", "data"});
    const std::string name = ReadString(f.Required("pointer"), f.PathOf("pointer"));
    AcpiPointedAt p;
    bool known = false;
    for (const auto& k : kPointers)
      if (name == k.name) {
        p.pointer = k.pointer;
        known = true;
      }
    if (!known) Fail(f.PathOf("pointer"), "must be fpdt_basic_boot or fpdt_s3");
    for (std::size_t j = 0; j < out.size(); ++j)
      if (out[j].pointer == p.pointer) Fail(Element(path, i), "duplicates " + Element(path, at[j]) + " (same pointer)");
    // Size runs from 1 to kPointedAtMaxSize; the bytes start zeroed and "data" overlays them.
    const std::uint64_t size = ReadUnsigned(f.Required("size"), f.PathOf("size"), kPointedAtMaxSize);
    if (size == 0) Fail(f.PathOf("size"), "must not be 0");
    p.bytes.assign(size, 0);
    if (const Json* d = f.Optional("data")) ApplySparse(ReadSparse(*d, f.PathOf("data"), size), p.bytes);
    out.push_back(std::move(p));
    at.push_back(i);
  }
  return out;
}

BoardHob ParseHob(const Json& value, const std::string& path) {
  // "type" is read before any Fields because the allowed keys depend on it; the object check
  // follows so a non-object still fails with "must be an object".
  const Json* typeValue = value.is_object() && value.contains("type") ? &value["type"] : nullptr;
  if (!value.is_object()) Fail(path, "must be an object");
  if (typeValue == nullptr) Fail(board_json::Member(path, "type"), "required field is missing");
  const std::string type = ReadString(*typeValue, board_json::Member(path, "type"));
  if (type == "resource_descriptor") {
    // Each type builds its own Fields, so a key allowed for one HOB type is an unknown field for
    // another.
    const Fields f(value, path, {"type", "owner", "resource_type", "attributes", "start", "length"});
    ResourceDescriptorHob h;
    if (const Json* o = f.Optional("owner")) h.owner = ReadGuid(*o, f.PathOf("owner"));
    h.resource_type =
        ReadNamedOrNumber(f.Required("resource_type"), f.PathOf("resource_type"), kResourceTypes, 0xFFFFFFFF);
    h.resource_attribute =
        static_cast<std::uint32_t>(ReadUnsigned(f.Required("attributes"), f.PathOf("attributes"), 0xFFFFFFFF));
    h.physical_start = ReadUnsigned(f.Required("start"), f.PathOf("start"));
    h.resource_length = ReadUnsigned(f.Required("length"), f.PathOf("length"));
    return h;
  }
  if (type == "fv") {
    const Fields f(value, path, {"type", "base", "length"});
    return FvHob{ReadUnsigned(f.Required("base"), f.PathOf("base")),
                 ReadUnsigned(f.Required("length"), f.PathOf("length"))};
  }
  if (type == "fv2") {
    const Fields f(value, path, {"type", "base", "length", "fv_name", "file_name"});
    return Fv2Hob{
        ReadUnsigned(f.Required("base"), f.PathOf("base")), ReadUnsigned(f.Required("length"), f.PathOf("length")),
        ReadGuid(f.Required("fv_name"), f.PathOf("fv_name")), ReadGuid(f.Required("file_name"), f.PathOf("file_name"))};
  }
  if (type == "fv3") {
    const Fields f(value, path,
                   {"type", "base", "length", "authentication_status", "extracted_fv", "fv_name", "file_name"});
    Fv3Hob h;
    h.base = ReadUnsigned(f.Required("base"), f.PathOf("base"));
    h.length = ReadUnsigned(f.Required("length"), f.PathOf("length"));
    h.authentication_status = static_cast<std::uint32_t>(OptionalUnsigned(f, "authentication_status", 0, 0xFFFFFFFF));
    if (const Json* e = f.Optional("extracted_fv")) h.extracted_fv = ReadBool(*e, f.PathOf("extracted_fv"));
    h.fv_name = ReadGuid(f.Required("fv_name"), f.PathOf("fv_name"));
    h.file_name = ReadGuid(f.Required("file_name"), f.PathOf("file_name"));
    return h;
  }
  if (type == "guid") {
    const Fields f(value, path, {"type", "guid", "size", "data", "length"});
    GuidHob h;
    h.name = ReadGuid(f.Required("guid"), f.PathOf("guid"));
    // The payload is capped so the HOB's 16-bit length can hold it.
    const std::uint64_t size = ReadUnsigned(f.Required("size"), f.PathOf("size"), kGuidHobMaxPayload);
    h.data.assign(size, 0);
    if (const Json* d = f.Optional("data")) ApplySparse(ReadSparse(*d, f.PathOf("data"), size), h.data);
    // "length" is stored apart from the data and is not compared with `size`; absent,
    // stated_length keeps its default.
    if (const Json* l = f.Optional("length"))
      h.stated_length = static_cast<std::uint16_t>(ReadUnsigned(*l, f.PathOf("length"), 0xFFFF));
    return h;
  }
  if (type == "acpi_tables") {
    const Fields f(value, path, {"type", "tables", "pointed_at"});
    AcpiTablesHob h;
    const std::string listPath = f.PathOf("tables");
    const Json::array_t& files = ReadArray(f.Required("tables"), listPath);
    // At least one table file is required, and every name must be non-empty.
    if (files.empty()) Fail(listPath, "must name at least one table file");
    for (std::size_t i = 0; i < files.size(); ++i) {
      h.tables.push_back(ReadString(files[i], Element(listPath, i)));
      if (h.tables.back().empty()) Fail(Element(listPath, i), "must not be empty");
    }
    if (const Json* pointed = f.Optional("pointed_at")) h.pointed_at = ReadPointedAt(*pointed, f.PathOf("pointed_at"));
    return h;
  }
  if (type == "controller_ports") {
    const Fields f(value, path, {"type", "controllers"});
    ControllerPortsHob h;
    const std::string listPath = f.PathOf("controllers");
    const Json::array_t& records = ReadArray(f.Required("controllers"), listPath);
    // At most two records; each of the three byte fields defaults to 0 when absent.
    if (records.size() > 2) Fail(listPath, "holds at most two controller records");
    for (std::size_t i = 0; i < records.size(); ++i) {
      const Fields r(records[i], Element(listPath, i), {"present", "kind", "root_port"});
      h.records.push_back({static_cast<std::uint8_t>(OptionalUnsigned(r, "present", 0, 0xFF)),
                           static_cast<std::uint8_t>(OptionalUnsigned(r, "kind", 0, 0xFF)),
                           static_cast<std::uint8_t>(OptionalUnsigned(r, "root_port", 0, 0xFF))});
    }
    return h;
  }
  // Reached only when no type matched; the message lists every accepted type.
  Fail(board_json::Member(path, "type"),
       "must be one of resource_descriptor, fv, fv2, fv3, guid, acpi_tables, controller_ports");
}

void ParseHobs(const Json& value, const std::string& path, Board* board) {
  const Fields f(value, path, {"boot_mode", "list"});
  if (const Json* m = f.Optional("boot_mode"))
    board->hobs.boot_mode = ReadNamedOrNumber(*m, f.PathOf("boot_mode"), kBootModes, 0xFFFFFFFF);
  if (const Json* list = f.Optional("list")) {
    const Json::array_t& entries = ReadArray(*list, f.PathOf("list"));
    std::optional<std::size_t> acpiTables;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      board->hobs.hobs.push_back(ParseHob(entries[i], Element(f.PathOf("list"), i)));
      if (!std::holds_alternative<AcpiTablesHob>(board->hobs.hobs.back())) continue;
      // One hand-over HOB: the table store reads only the first.
      if (acpiTables)
        Fail(Element(f.PathOf("list"), i),
             "duplicates " + Element(f.PathOf("list"), *acpiTables) + " (only one acpi_tables HOB)");
      // Records the first acpi_tables entry so a second one can name it.
      acpiTables = i;
    }
  }
}

void ParsePcds(const Json& value, const std::string& path, Board* board) {
  const Json::array_t& list = ReadArray(value, path);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Fields f(list[i], Element(path, i), {"token", "token_space", "type", "value", "size", "data"});
    PcdEntry e;
    if (const Json* s = f.Optional("token_space")) e.token_space = ReadGuid(*s, f.PathOf("token_space"));
    e.token = ReadUnsigned(f.Required("token"), f.PathOf("token"));
    // Token 0 is refused; any other 64-bit value is accepted.
    if (e.token == 0) Fail(f.PathOf("token"), "token number 0 is reserved");
    const std::string type = ReadString(f.Required("type"), f.PathOf("type"));
    struct TypeName {
      const char* name;
      PcdType type;
      std::uint64_t max;
    };
    // `max` bounds a numeric value for its type: a uint16 value of 0x10000 fails. Bool values go
    // through ReadBool instead, and pointer values use size and data, so those two `max` entries
    // are not read.
    static constexpr TypeName kTypes[] = {{"uint8", PcdType::kUint8, 0xFF},
                                          {"uint16", PcdType::kUint16, 0xFFFF},
                                          {"uint32", PcdType::kUint32, 0xFFFFFFFF},
                                          {"uint64", PcdType::kUint64, UINT64_MAX},
                                          {"bool", PcdType::kBool, 1},
                                          {"pointer", PcdType::kPointer, 0}};
    const TypeName* t = nullptr;
    for (const TypeName& k : kTypes)
      if (type == k.name) t = &k;
    if (t == nullptr) Fail(f.PathOf("type"), "must be uint8, uint16, uint32, uint64, bool or pointer");
    e.type = t->type;
    if (e.type == PcdType::kPointer) {
      if (f.Optional("value") != nullptr)
        Fail(f.PathOf("value"), "not allowed for a pointer value (use size and data)");
      // A pointer PCD holds 1 to 0x100000 zeroed bytes with "data" laid over them.
      const std::uint64_t size = ReadUnsigned(f.Required("size"), f.PathOf("size"), 0x100000);
      if (size == 0) Fail(f.PathOf("size"), "must not be 0");
      e.bytes.assign(size, 0);
      if (const Json* d = f.Optional("data")) ApplySparse(ReadSparse(*d, f.PathOf("data"), size), e.bytes);
    } else {
      // size and data belong only to pointer PCDs, and value only to the others; mixing them
      // fails.
      if (f.Optional("size") != nullptr) Fail(f.PathOf("size"), "only allowed for a pointer value");
      if (f.Optional("data") != nullptr) Fail(f.PathOf("data"), "only allowed for a pointer value");
      const Json& v = f.Required("value");
      if (e.type == PcdType::kBool)
        e.value = ReadBool(v, f.PathOf("value")) ? 1 : 0;
      else
        e.value = ReadUnsigned(v, f.PathOf("value"), t->max);
    }
    // Duplicates are matched on token number and token space together.
    for (std::size_t j = 0; j < board->pcds.size(); ++j)
      if (board->pcds[j].token == e.token && board->pcds[j].token_space == e.token_space)
        Fail(f.path(), "duplicates " + Element(path, j) + " (same token space and token number)");
    board->pcds.push_back(std::move(e));
  }
}

void ParseDrivers(const Json& value, const std::string& path, Board* board) {
  const Json::array_t& list = ReadArray(value, path);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string name = ReadString(list[i], Element(path, i));
    bool known = false;
    // A name must appear in kDeliverableNames; the error lists every known name.
    for (const char* d : kDeliverableNames) known = known || name == d;
    if (!known) {
      std::string all;
      for (const char* d : kDeliverableNames) all += (all.empty() ? "" : ", ") + std::string(d);
      Fail(Element(path, i), "unknown deliverable \"" + name + "\" (known: " + all + ")");
    }
    for (std::size_t j = 0; j < board->drivers.size(); ++j)
      if (board->drivers[j] == name) Fail(Element(path, i), "duplicates " + Element(path, j));
    board->drivers.push_back(name);
  }
}

Board ParseTop(const Json& root) {
  // The root path is empty, so top-level members are reported by bare name such as "name".
  const Fields top(root, "",
                   {"name", "machine", "processor_defaults", "processors", "pci_devices", "pcie_topology",
                    "mmio_regions", "sideband", "io_ports", "cmos", "variables", "variable_store", "hobs", "pcd",
                    "drivers", "platform_health", "platform", "protocols", "image_sources"});
  Board board;
  board.name = ReadString(top.Required("name"), "name");
  if (board.name.empty()) Fail("name", "must not be empty");
  if (const Json* v = top.Optional("machine")) ParseMachine(*v, "machine", &board.machine);
  // Called even when neither processors nor processor_defaults is present, so every board gets at
  // least one processor.
  ParseProcessors(top, &board);
  if (const Json* v = top.Optional("pci_devices")) ParsePciDevices(*v, "pci_devices", &board);
  if (const Json* v = top.Optional("mmio_regions")) ParseMmioRegions(*v, "mmio_regions", &board);
  if (const Json* v = top.Optional("pcie_topology")) {
    board.pcie_topology = ParsePcieTopology(*v, "pcie_topology");
    // ExpandPcieTopology receives the board after pci_devices and mmio_regions have been filled.
    ExpandPcieTopology(board.pcie_topology, "pcie_topology", &board);
  }
  if (const Json* v = top.Optional("sideband")) ParseSideband(*v, "sideband", &board);
  if (const Json* v = top.Optional("io_ports")) ParseIoPorts(*v, "io_ports", &board);
  // The CMOS bytes must fit in 128 bytes.
  if (const Json* v = top.Optional("cmos")) board.cmos = ReadSparse(*v, "cmos", kCmosSize);
  // The limits come first: the variables are checked against them.
  if (const Json* v = top.Optional("variable_store")) ParseVariableStore(*v, "variable_store", &board);
  if (const Json* v = top.Optional("variables")) ParseVariables(*v, "variables", &board);
  if (const Json* v = top.Optional("hobs")) ParseHobs(*v, "hobs", &board);
  if (const Json* v = top.Optional("pcd")) ParsePcds(*v, "pcd", &board);
  if (const Json* v = top.Optional("protocols")) board.protocols = ParseProtocols(*v, "protocols");
  if (const Json* v = top.Optional("image_sources")) ParseImageSources(*v, "image_sources", &board.image_sources);
  if (const Json* v = top.Optional("platform_health"))
    ParsePlatformHealth(*v, "platform_health", &board.platform_health);
  if (const Json* v = top.Optional("platform")) ParsePlatformDescription(*v, "platform", &board.platform);
  if (const Json* v = top.Optional("drivers")) {
    ParseDrivers(*v, "drivers", &board);
  } else {
    // Without a "drivers" list, every deliverable is enabled in kDeliverableNames order.
    board.drivers.assign(std::begin(kDeliverableNames), std::end(kDeliverableNames));
  }
  return board;
}

std::string OneLine(std::string text) {
  // Both CR and LF become spaces so the error stays on one line.
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

}  // namespace

// A BoardError gives "source: path: message", or "source: message" for a whole-file error, as in
// "board.json: pci_devices[2].config[0].width: must be 1, 2, 4 or 8". Any other std::exception is
// prefixed with "cannot be parsed". `error` may be null.
std::optional<Board> ParseBoard(std::string_view json, const std::string& sourceName, std::string* error) {
  std::string message;
  try {
    return ParseTop(board_json::ParseStrict(json));
  } catch (const board_json::BoardError& e) {
    message = e.path.empty() ? e.message : e.path + ": " + e.message;
  } catch (const std::exception& e) {
    message = std::string("cannot be parsed: ") + e.what();
  }
  if (error != nullptr) *error = OneLine(sourceName + ": " + message);
  return std::nullopt;
}

namespace {

// A variant file names the board it extends ("extends": "default") and gives only what
// differs: objects merge field by field, arrays replace, except "pcd", whose entries
// replace the base's entries of the same token (and token space) and add the others.
// `merged` stays empty for a file that extends nothing.
bool VariantMerge(std::string_view text, const std::string& path, std::string* merged, std::string* error) {
  // Parsed without exceptions; text that is not a JSON object leaves merged empty, so ParseBoard
  // parses the original text strictly and reports any syntax error itself.
  const nlohmann::json variant = nlohmann::json::parse(text, nullptr, false);
  if (!variant.is_object() || !variant.contains("extends")) return true;
  // Any other value, a non-string included, compares unequal to "default" and is refused.
  if (variant["extends"] != "default") {
    if (error != nullptr) *error = OneLine(path + ": extends: only \"default\" can be extended");
    return false;
  }
  nlohmann::json board = nlohmann::json::parse(DefaultBoardJson());
  nlohmann::json patch = variant;
  patch.erase("extends");
  // Starts from the default board's pcd array, or an empty one.
  nlohmann::json pcd = board.value("pcd", nlohmann::json::array());
  // A "pcd" that is not an array replaces the default's, for the board parser to name.
  const bool pcdMerged = patch.contains("pcd") && patch["pcd"].is_array();
  if (pcdMerged) {
    for (const nlohmann::json& entry : patch["pcd"]) {
      // An entry that is not an object is kept for the board parser to name.
      if (!entry.is_object()) {
        pcd.push_back(entry);
        continue;
      }
      // token and token_space are compared as raw JSON, with an absent member reading as null. A
      // base token 16 and a variant token "0x10" do not match, so both are kept and ParsePcds
      // reports them as duplicates.
      const auto same = [&](const nlohmann::json& e) {
        return e.is_object() && e.value("token", nlohmann::json()) == entry.value("token", nlohmann::json()) &&
               e.value("token_space", nlohmann::json()) == entry.value("token_space", nlohmann::json());
      };
      const auto at = std::find_if(pcd.begin(), pcd.end(), same);
      if (at != pcd.end())
        *at = entry;
      else
        pcd.push_back(entry);
    }
    // Removed from the patch so merge_patch cannot replace the merged array; it is put back after
    // the merge.
    patch.erase("pcd");
  }
  // Follows JSON merge patch: objects merge member by member, arrays and scalars replace, and a
  // null removes the member.
  board.merge_patch(patch);
  if (pcdMerged) board["pcd"] = pcd;
  *merged = board.dump();
  return true;
}

}  // namespace

std::optional<Board> LoadBoardFile(const std::string& path, std::string* error) {
  std::error_code ec;
  // A directory is rejected up front with the EISDIR text. If is_directory itself fails, ec
  // absorbs the error and the open below decides.
  if (std::filesystem::is_directory(path, ec)) {
    if (error != nullptr) *error = OneLine(path + ": cannot read file: " + std::strerror(EISDIR));
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // errno is read straight after the failed open, before any other call can change it.
    if (error != nullptr) *error = OneLine(path + ": cannot read file: " + std::strerror(errno));
    return std::nullopt;
  }
  std::ostringstream text;
  // Reads the whole file through its buffer; a read error sets badbit, which is checked next.
  text << in.rdbuf();
  if (in.bad()) {
    if (error != nullptr) *error = OneLine(path + ": cannot read file");
    return std::nullopt;
  }
  return ParseBoardFileText(text.str(), path, error);
}

// When the file extends nothing, merged stays empty and the original text is parsed; sourceName
// prefixes every error line.
std::optional<Board> ParseBoardFileText(std::string_view text, const std::string& sourceName, std::string* error) {
  std::string merged;
  if (!VariantMerge(text, sourceName, &merged, error)) return std::nullopt;
  return ParseBoard(merged.empty() ? text : std::string_view(merged), sourceName, error);
}

}  // namespace sim
