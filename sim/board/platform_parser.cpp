/*
 * Reads the board file's "platform" object into a PlatformDescription. ParsePlatformDescription
 * checks the allowed keys and hands each sub-object to its own helper, or to
 * ParseSmbiosDescription for "smbios". Each helper writes into its part of the description and
 * leaves defaults in place for absent keys. Console keys go through ParseScriptedKey, which tries
 * the named-key table first and then a single UTF-8 character. Errors throw through Fail with the
 * JSON path of the bad field.
 */
#include "sim/board/platform_parser.h"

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
using board_json::ReadSparse;
using board_json::ReadString;
using board_json::ReadUnsigned;

// ReadSparse takes this as the size of the region, which bounds where mailbox register writes may
// land.
constexpr std::uint64_t kMailboxRegisterSpace = 0x10000;

// Maps a key name from a console script to the ScriptedKey that the name produces.
struct NamedKey {
  const char* name;
  ScriptedKey key;
};
// Scan codes of the UEFI specification, table 12-1.
constexpr NamedKey kNamedKeys[] = {
    {"Enter", {0, u'\r'}}, {"Backspace", {0, 0x08}}, {"Tab", {0, u'\t'}}, {"Up", {0x01, 0}},  {"Down", {0x02, 0}},
    {"Right", {0x03, 0}},  {"Left", {0x04, 0}},      {"Esc", {0x17, 0}},  {"F1", {0x0B, 0}},  {"F2", {0x0C, 0}},
    {"F3", {0x0D, 0}},     {"F4", {0x0E, 0}},        {"F5", {0x0F, 0}},   {"F6", {0x10, 0}},  {"F7", {0x11, 0}},
    {"F8", {0x12, 0}},     {"F9", {0x13, 0}},        {"F10", {0x14, 0}},  {"F11", {0x15, 0}}, {"F12", {0x16, 0}},
};

// Returns the fallback when the key is absent, and otherwise requires a JSON boolean.
bool OptionalBool(const Fields& f, std::string_view key, bool fallback) {
  const Json* v = f.Optional(key);
  return v == nullptr ? fallback : ReadBool(*v, f.PathOf(key));
}

// Console input and output both default to enabled, and the scripted keys are appended in file
// order.
void ParseConsole(const Json& value, const std::string& path, ConsoleDescription* console) {
  const Fields f(value, path, {"input", "output", "keys"});
  console->input = OptionalBool(f, "input", true);
  console->output = OptionalBool(f, "output", true);
  if (const Json* keys = f.Optional("keys")) {
    const Json::array_t& list = ReadArray(*keys, f.PathOf("keys"));
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string at = Element(f.PathOf("keys"), i);
      const std::optional<ScriptedKey> key = ParseScriptedKey(ReadString(list[i], at));
      // The error names the element's own path, for example "keys[2]", rather than the whole list.
      if (!key) Fail(at, "must be one character or a key name such as Enter, Esc or F1");
      console->keys.push_back(*key);
    }
  }
}

void ParseMailbox(const Json& value, const std::string& path, MailboxDescription* mailbox) {
  const Fields f(value, path, {"registers", "busy_reads", "never_ready", "error"});
  if (const Json* v = f.Optional("registers"))
    mailbox->registers = ReadSparse(*v, f.PathOf("registers"), kMailboxRegisterSpace);
  // busy_reads defaults to 0 and is limited to 32 bits. never_ready and error default to false.
  mailbox->busy_reads = static_cast<std::uint32_t>(OptionalUnsigned(f, "busy_reads", 0, 0xFFFFFFFF));
  mailbox->never_ready = OptionalBool(f, "never_ready", false);
  mailbox->error = OptionalBool(f, "error", false);
}

void ParsePhy(const Json& value, const std::string& path, PhyDescription* phy) {
  const Fields f(value, path, {"revision", "zero_reads", "semaphore_stuck", "command_stuck"});
  // The revision defaults to 0 and must fit in 16 bits. zero_reads defaults to 0 and must fit in
  // 32 bits.
  phy->revision = static_cast<std::uint16_t>(OptionalUnsigned(f, "revision", 0, 0xFFFF));
  phy->zero_reads = static_cast<std::uint32_t>(OptionalUnsigned(f, "zero_reads", 0, 0xFFFFFFFF));
  phy->semaphore_stuck = OptionalBool(f, "semaphore_stuck", false);
  phy->command_stuck = OptionalBool(f, "command_stuck", false);
}

void ParseFirmwareDrivers(const Json& value, const std::string& path, std::vector<FirmwareDriverImage>* drivers) {
  const Json::array_t& list = ReadArray(value, path);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string at = Element(path, i);
    const Fields f(list[i], at, {"file", "driver_binding_version", "component_name", "component_name2"});
    FirmwareDriverImage d;
    d.file = ReadGuid(f.Required("file"), f.PathOf("file"));
    // When absent, driver_binding_version keeps the description's initial value.
    if (const Json* v = f.Optional("driver_binding_version"))
      d.driver_binding_version =
          static_cast<std::uint32_t>(ReadUnsigned(*v, f.PathOf("driver_binding_version"), 0xFFFFFFFF));
    if (const Json* v = f.Optional("component_name")) d.component_name = ReadString(*v, f.PathOf("component_name"));
    d.component_name2 = OptionalBool(f, "component_name2", false);
    // component_name2 may only be set when a component_name has been given, since both use the
    // same name.
    if (d.component_name2 && !d.component_name) Fail(f.PathOf("component_name2"), "needs component_name");
    drivers->push_back(d);
  }
}

void ParseDiscreteControllers(const Json& value, const std::string& path,
                              std::vector<DiscreteControllerDescription>* controllers) {
  const Json::array_t& list = ReadArray(value, path);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string at = Element(path, i);
    const Fields f(list[i], at, {"root_port", "vendor_id", "device_id", "security_level", "absent_reads"});
    DiscreteControllerDescription c;
    const Fields port(f.Required("root_port"), f.PathOf("root_port"), {"device", "function"});
    // The root port's device must be 0 to 31 and its function 0 to 7.
    c.port_device = static_cast<std::uint8_t>(ReadUnsigned(port.Required("device"), port.PathOf("device"), 31));
    c.port_function = static_cast<std::uint8_t>(ReadUnsigned(port.Required("function"), port.PathOf("function"), 7));
    c.vendor_id = static_cast<std::uint16_t>(OptionalUnsigned(f, "vendor_id", 0x8086, 0xFFFF));
    c.device_id = static_cast<std::uint16_t>(OptionalUnsigned(f, "device_id", 0x15EA, 0xFFFF));
    // An explicit null is treated the same as an absent key and leaves security_level at its
    // initial value.
    if (const Json* v = f.Optional("security_level"); v != nullptr && !v->is_null())
      c.security_level = static_cast<std::uint8_t>(ReadUnsigned(*v, f.PathOf("security_level"), 0xFF));
    c.absent_reads = static_cast<std::uint32_t>(OptionalUnsigned(f, "absent_reads", 0, 0xFFFFFFFF));
    // No two controllers may sit on the same root port device and function. The error is reported
    // at the later entry.
    for (const DiscreteControllerDescription& other : *controllers)
      if (other.port_device == c.port_device && other.port_function == c.port_function)
        Fail(f.PathOf("root_port"), "already has a controller");
    controllers->push_back(c);
  }
}

}  // namespace

// Key names are matched first, exactly and case-sensitively. Any other text must be a single UTF-8
// character of one, two or three bytes, which becomes the key's character with scan code 0.
std::optional<ScriptedKey> ParseScriptedKey(const std::string& text) {
  for (const NamedKey& k : kNamedKeys)
    if (text == k.name) return k.key;
  // One UTF-8 character of the Basic Multilingual Plane.
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  if (text.size() == 1 && b[0] < 0x80) return ScriptedKey{0, static_cast<char16_t>(b[0])};
  // For a two-byte character, the lead byte gives five bits and the continuation byte gives six.
  // For example, "é" is C3 A9, which gives (0x03 << 6) | 0x29 = 0xE9.
  if (text.size() == 2 && (b[0] & 0xE0) == 0xC0 && (b[1] & 0xC0) == 0x80)
    return ScriptedKey{0, static_cast<char16_t>(((b[0] & 0x1F) << 6) | (b[1] & 0x3F))};
  if (text.size() == 3 && (b[0] & 0xF0) == 0xE0 && (b[1] & 0xC0) == 0x80 && (b[2] & 0xC0) == 0x80) {
    const unsigned c = ((b[0] & 0x0F) << 12) | ((b[1] & 0x3F) << 6) | (b[2] & 0x3F);
    // Three-byte forms below 0x800 and values in the surrogate range 0xD800 to 0xDFFF are refused,
    // so the result is always a single UTF-16 unit.
    if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) return ScriptedKey{0, static_cast<char16_t>(c)};
  }
  // Empty text, longer strings and four-byte characters all end up here.
  return std::nullopt;
}

void ParsePlatformDescription(const Json& value, const std::string& path, PlatformDescription* platform) {
  const Fields f(value, path,
                 {"smbios_version", "smbios", "console", "mailbox", "phy", "graphics_version", "network_boot",
                  "firmware_drivers", "discrete_controllers"});
  if (const Json* v = f.Optional("smbios_version")) {
    const Fields s(*v, f.PathOf("smbios_version"), {"major", "minor"});
    platform->smbios_major = static_cast<std::uint8_t>(ReadUnsigned(s.Required("major"), s.PathOf("major"), 0xFF));
    platform->smbios_minor = static_cast<std::uint8_t>(ReadUnsigned(s.Required("minor"), s.PathOf("minor"), 0xFF));
    // Only the major version is bounded from below, so any minor version from 0 to 255 is
    // accepted.
    if (platform->smbios_major < 3) Fail(s.PathOf("major"), "must be 3 or more (the table has a 64-bit entry point)");
  }
  if (const Json* v = f.Optional("smbios")) ParseSmbiosDescription(*v, f.PathOf("smbios"), &platform->smbios);
  if (const Json* v = f.Optional("console")) ParseConsole(*v, f.PathOf("console"), &platform->console);
  if (const Json* v = f.Optional("mailbox")) ParseMailbox(*v, f.PathOf("mailbox"), &platform->mailbox);
  if (const Json* v = f.Optional("phy")) ParsePhy(*v, f.PathOf("phy"), &platform->phy);
  if (const Json* v = f.Optional("graphics_version"))
    platform->graphics_version = ReadString(*v, f.PathOf("graphics_version"));
  // Unlike the other keys here, network_boot is always written, and it becomes false when absent.
  platform->network_boot = OptionalBool(f, "network_boot", false);
  if (const Json* v = f.Optional("firmware_drivers"))
    ParseFirmwareDrivers(*v, f.PathOf("firmware_drivers"), &platform->firmware_drivers);
  if (const Json* v = f.Optional("discrete_controllers"))
    ParseDiscreteControllers(*v, f.PathOf("discrete_controllers"), &platform->discrete_controllers);
}

}  // namespace sim
