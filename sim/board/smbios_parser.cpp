/*
 * Reads the board file's "smbios" object into a SmbiosDescription: the system, baseboard and
 * chassis text fields, the slot and memory device lists, and the maximum memory capacity. Absent
 * keys keep whatever the description already holds, and OptionalText bounds each optional string.
 * ParseSmbiosDescription finishes by checking that the memory devices, either the given ones or
 * DefaultSmbiosMemory's pair, fit within maximum_capacity_mib. Errors throw through Fail with the
 * field's path.
 */
#include "sim/board/smbios_parser.h"

namespace sim {

namespace {

using board_json::Element;
using board_json::Fail;
using board_json::Fields;
using board_json::Json;
using board_json::OptionalUnsigned;
using board_json::ReadArray;
using board_json::ReadBool;
using board_json::ReadGuid;
using board_json::ReadString;
using board_json::ReadUnsigned;

// SMBIOS strings are at most 64 bytes here and may not hold a NUL.
void OptionalText(const Fields& f, std::string_view key, std::string* out) {
  // When the key is absent, *out keeps its prior value, which is how the description's defaults
  // survive.
  const Json* v = f.Optional(key);
  if (v == nullptr) return;
  const std::string text = ReadString(*v, f.PathOf(key));
  if (text.size() > 64) Fail(f.PathOf(key), "must be at most 64 bytes");
  if (text.find('\0') != std::string::npos) Fail(f.PathOf(key), "must not hold a NUL");
  *out = text;
}

void ParseSystem(const Json& value, const std::string& path, SmbiosSystemDescription* s) {
  const Fields f(value, path, {"manufacturer", "product", "version", "serial", "uuid", "sku", "family"});
  OptionalText(f, "manufacturer", &s->manufacturer);
  OptionalText(f, "product", &s->product);
  OptionalText(f, "version", &s->version);
  OptionalText(f, "serial", &s->serial);
  // The UUID is parsed in the same GUID form as the rest of the board file.
  if (const Json* v = f.Optional("uuid")) s->uuid = ReadGuid(*v, f.PathOf("uuid"));
  OptionalText(f, "sku", &s->sku);
  OptionalText(f, "family", &s->family);
}

void ParseBaseboard(const Json& value, const std::string& path, SmbiosBoardDescription* b) {
  const Fields f(value, path, {"manufacturer", "product", "version", "serial", "asset_tag", "location"});
  OptionalText(f, "manufacturer", &b->manufacturer);
  OptionalText(f, "product", &b->product);
  OptionalText(f, "version", &b->version);
  OptionalText(f, "serial", &b->serial);
  OptionalText(f, "asset_tag", &b->asset_tag);
  OptionalText(f, "location", &b->location);
}

void ParseChassis(const Json& value, const std::string& path, SmbiosChassisDescription* c) {
  const Fields f(value, path, {"manufacturer", "type", "version", "serial", "asset_tag", "sku"});
  OptionalText(f, "manufacturer", &c->manufacturer);
  // The fallback is the chassis's current type, so an absent key keeps it. A given or kept value
  // of 0 is refused, which leaves 1 to 0x7F.
  c->type = static_cast<std::uint8_t>(OptionalUnsigned(f, "type", c->type, 0x7F));
  if (c->type == 0) Fail(f.PathOf("type"), "must be 1 to 0x7F");
  OptionalText(f, "version", &c->version);
  OptionalText(f, "serial", &c->serial);
  OptionalText(f, "asset_tag", &c->asset_tag);
  OptionalText(f, "sku", &c->sku);
}

std::vector<SmbiosSlotDescription> ParseSlots(const Json& value, const std::string& path) {
  std::vector<SmbiosSlotDescription> slots;
  const Json::array_t& list = ReadArray(value, path);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string at = Element(path, i);
    const Fields f(list[i], at, {"designation", "device", "function", "slot_type", "bus_width", "slot_id", "hot_plug"});
    SmbiosSlotDescription s;
    s.designation = ReadString(f.Required("designation"), f.PathOf("designation"));
    // Designation is required and must be 1 to 64 bytes, unlike the optional text fields, which
    // may be empty.
    if (s.designation.empty() || s.designation.size() > 64) Fail(f.PathOf("designation"), "must be 1 to 64 bytes");
    s.device = static_cast<std::uint8_t>(ReadUnsigned(f.Required("device"), f.PathOf("device"), 31));
    s.function = static_cast<std::uint8_t>(OptionalUnsigned(f, "function", 0, 7));
    s.slot_type = static_cast<std::uint8_t>(OptionalUnsigned(f, "slot_type", s.slot_type, 0xFF));
    s.bus_width = static_cast<std::uint8_t>(OptionalUnsigned(f, "bus_width", s.bus_width, 0xFF));
    // When absent, slot_id is the one-based position in the list: the first slot gets 1, the third
    // gets 3.
    s.slot_id = static_cast<std::uint16_t>(OptionalUnsigned(f, "slot_id", i + 1, 0xFFFF));
    // When hot_plug is absent, the slot keeps its initial value.
    if (const Json* v = f.Optional("hot_plug")) s.hot_plug = ReadBool(*v, f.PathOf("hot_plug"));
    slots.push_back(s);
  }
  return slots;
}

std::vector<SmbiosMemoryDescription> ParseMemory(const Json& value, const std::string& path) {
  std::vector<SmbiosMemoryDescription> devices;
  const Json::array_t& list = ReadArray(value, path);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string at = Element(path, i);
    const Fields f(list[i], at,
                   {"locator", "bank", "manufacturer", "serial", "part_number", "size_mib", "speed_mts", "memory_type",
                    "form_factor"});
    SmbiosMemoryDescription m;
    m.locator = ReadString(f.Required("locator"), f.PathOf("locator"));
    // The locator is required and must be 1 to 64 bytes.
    if (m.locator.empty() || m.locator.size() > 64) Fail(f.PathOf("locator"), "must be 1 to 64 bytes");
    OptionalText(f, "bank", &m.bank);
    OptionalText(f, "manufacturer", &m.manufacturer);
    OptionalText(f, "serial", &m.serial);
    OptionalText(f, "part_number", &m.part_number);
    // Sizes in MiB up to 2^31 - 1: the extended size field's range.
    m.size_mib = static_cast<std::uint32_t>(ReadUnsigned(f.Required("size_mib"), f.PathOf("size_mib"), 0x7FFFFFFF));
    // speed_mts defaults to 0 and may be at most 0xFFFE. memory_type and form_factor keep their
    // initial values when absent.
    m.speed_mts = static_cast<std::uint16_t>(OptionalUnsigned(f, "speed_mts", 0, 0xFFFE));
    m.memory_type = static_cast<std::uint8_t>(OptionalUnsigned(f, "memory_type", m.memory_type, 0xFF));
    m.form_factor = static_cast<std::uint8_t>(OptionalUnsigned(f, "form_factor", m.form_factor, 0xFF));
    devices.push_back(m);
  }
  return devices;
}

}  // namespace

// Supplies two 8192 MiB devices, a total of 16384 MiB, that share every field except locator, bank
// and serial. The capacity check below uses them when the file gives no memory list.
std::vector<SmbiosMemoryDescription> DefaultSmbiosMemory() {
  SmbiosMemoryDescription a;
  a.locator = "DIMM A1";
  a.bank = "BANK 0";
  a.manufacturer = "BRDSIM";
  a.serial = "00000001";
  a.part_number = "BRDSIM-8G-3200";
  a.size_mib = 8192;
  a.speed_mts = 3200;
  SmbiosMemoryDescription b = a;
  b.locator = "DIMM B1";
  b.bank = "BANK 1";
  b.serial = "00000002";
  return {a, b};
}

void ParseSmbiosDescription(const Json& value, const std::string& path, SmbiosDescription* smbios) {
  const Fields f(value, path, {"system", "baseboard", "chassis", "slots", "memory", "maximum_capacity_mib"});
  if (const Json* v = f.Optional("system")) ParseSystem(*v, f.PathOf("system"), &smbios->system);
  if (const Json* v = f.Optional("baseboard")) ParseBaseboard(*v, f.PathOf("baseboard"), &smbios->baseboard);
  if (const Json* v = f.Optional("chassis")) ParseChassis(*v, f.PathOf("chassis"), &smbios->chassis);
  // Given slot and memory lists replace the previous ones rather than adding to them.
  if (const Json* v = f.Optional("slots")) smbios->slots = ParseSlots(*v, f.PathOf("slots"));
  if (const Json* v = f.Optional("memory")) smbios->memory = ParseMemory(*v, f.PathOf("memory"));
  smbios->maximum_capacity_mib =
      static_cast<std::uint32_t>(OptionalUnsigned(f, "maximum_capacity_mib", smbios->maximum_capacity_mib, 0x7FFFFFFF));
  std::uint64_t total = 0;
  // The total is summed in 64 bits, so two devices of 0x7FFFFFFF MiB cannot wrap. With the default
  // pair, maximum_capacity_mib must be at least 16384.
  for (const SmbiosMemoryDescription& m : smbios->memory.value_or(DefaultSmbiosMemory())) total += m.size_mib;
  if (total > smbios->maximum_capacity_mib) Fail(f.PathOf("memory"), "devices hold more than maximum_capacity_mib");
}

}  // namespace sim
