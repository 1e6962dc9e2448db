/*
 * Lists the health blocks that the health table cannot turn into records, adapter by adapter in
 * board order. Each adapter is labelled with its whole path's text, or else the path's hex, or
 * else "no device path". A block of a listed health type with at least the 28-byte header gets a
 * finding when there is no path, when the first node has no text, or when the record would pass 16
 * bits.
 */
#include "sim/firmware_health/health_findings.h"

#include <optional>
#include <sstream>

#include "sim/board/guid_text.h"
#include "sim/devpath_cmd/devpath_cmd.h"

namespace sim {

namespace {

// The health information types the table is built from.
constexpr const char* kHealthTypes[] = {"93A41C2F-A09F-E7C2-AC1F-F2488F03EEC3", "A30DFF09-56BF-4622-A9E7-399B0A79E7C7",
                                        "46B29808-06F0-4CA0-9F92-5C4967829278", "24721FC5-2760-4391-AA5A-5C0324BE9419"};
constexpr std::size_t kHealthHeader = 28;  // information block bytes before the device data
constexpr std::size_t kRecordHeader = 28;  // record bytes before the device text
constexpr std::size_t kRecordLengthMax = 0xFFFF;

// Compares against GuidToText output, so the listed strings must match its case and layout
// exactly.
bool HealthType(const EFI_GUID& type) {
  for (const char* t : kHealthTypes)
    if (GuidToText(type) == t) return true;
  return false;
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string hex;
  for (std::uint8_t b : bytes) {
    hex += "0123456789ABCDEF"[b >> 4];
    hex += "0123456789ABCDEF"[b & 15];
  }
  return hex;
}

// The text of the path (its first node alone with `firstNode`), or nothing.
std::optional<std::string> Text(const std::vector<std::uint8_t>& path, bool firstNode) {
  std::ostringstream out, error;
  // Any status other than kDevpathOk counts as no text. Trailing newlines are dropped so the text
  // fits inside the one-line label.
  if (RunDevpathCommand(Hex(path), false, true, firstNode, out, error) != kDevpathOk) return std::nullopt;
  std::string text = out.str();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace

std::vector<std::string> UnwritableHealthRecords(const PlatformHealthDescription& health) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < health.adapters.size(); ++i) {
    const HealthAdapter& a = health.adapters[i];
    const std::optional<std::string> whole = a.device_path.empty() ? std::nullopt : Text(a.device_path, false);
    const std::string device = "adapter " + std::to_string(i) + " (" +
                               (a.device_path.empty() ? std::string("no device path")
                                : whole               ? *whole
                                                      : "device path " + Hex(a.device_path)) +
                               ")";
    for (const AdapterInformationBlock& b : a.blocks) {
      // Skipping blocks shorter than the header also keeps `b.bytes.size() - kHealthHeader` below
      // from wrapping.
      if (!HealthType(b.type) || b.bytes.size() < kHealthHeader) continue;
      const std::string what = device + ": health data of type " + GuidToText(b.type) + " has no health record: ";
      if (a.device_path.empty()) {
        out.push_back(what + "the adapter has no device path");
        continue;
      }
      const std::optional<std::string> node = Text(a.device_path, true);
      if (!node) {
        out.push_back(what + "the first node of its device path has no text");
        continue;
      }
      // Two bytes per character plus a two-byte terminator. For "PciRoot(0x0)" (12 characters)
      // that is 26, so a 65510-byte block gives 28 + 26 + 65482 = 65536, one past the limit.
      const std::size_t length = kRecordHeader + (node->size() + 1) * 2 + (b.bytes.size() - kHealthHeader);
      if (length > kRecordLengthMax)
        out.push_back(what + std::to_string(b.bytes.size() - kHealthHeader) +
                      " bytes of device data make a record of " + std::to_string(length) +
                      " bytes, more than a record can hold");
    }
  }
  return out;
}

}  // namespace sim
