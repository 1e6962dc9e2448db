/*
 * Writes the platform section of the boot report and its two artifact files. WritePlatformReport
 * reads the SMBIOS table, the processor's log of attribute requests, the trace and mailbox counts,
 * the discrete controllers and the console through BoardPlatform's accessors. It prints " none"
 * for each empty list. The controllers section is left out, and the console line says " no
 * console", when the platform returns null for them. WritePlatformArtifacts writes smbios.bin from
 * the table's dump image and trace.txt as the decoded trace records.
 */
#include "sim/platform/platform_report.h"

#include <cstdio>
#include <fstream>

namespace sim {

namespace {

// Output longer than 255 characters is cut off by snprintf, and the buffer stays terminated.
std::string Format(const char* fmt, auto... args) {
  char buf[256];
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

// The first string of a structure, or "" when it has none.
std::string FirstString(const SmbiosTable::Record& r) {
  // Byte 1 of an SMBIOS structure is its formatted length, so the string set starts right after
  // the formatted part. A record whose size ends there has no strings, and a zero byte at that
  // point means the set is empty.
  const std::size_t at = r.bytes[1];
  if (at >= r.size || r.bytes[at] == 0) return "";
  return std::string(reinterpret_cast<const char*>(r.bytes + at));
}

}  // namespace

void WritePlatformReport(const BoardPlatform& platform, std::ostream& out) {
  const SmbiosTable& smbios = platform.Smbios();
  out << Format("\nSMBIOS %u.%u structures (smbios.bin):", smbios.MajorVersion(), smbios.MinorVersion());
  if (smbios.Records().empty()) out << " none";
  out << "\n";
  for (const SmbiosTable::Record& r : smbios.Records())
    out << Format("  handle 0x%04X  type %3u  length %3u  %zu bytes  ", r.handle, r.bytes[0], r.bytes[1], r.size)
        << FirstString(r) << "\n";

  out << "\nMemory attribute requests to the processor:";
  const auto& requests = platform.Cpu().AttributeRequests();
  if (requests.empty()) out << " none";
  out << "\n";
  for (const CpuArchModel::AttributeRequest& a : requests)
    out << Format("  0x%012llX + 0x%011llX  attributes 0x%llX  -> 0x%llX\n", static_cast<unsigned long long>(a.base),
                  static_cast<unsigned long long>(a.length), static_cast<unsigned long long>(a.attributes),
                  static_cast<unsigned long long>(a.status));

  out << Format("\nTrace channel: %zu record(s) (trace.txt)\n", platform.Trace().Records().size());
  out << Format("Mailbox commands: %zu\n", platform.Mailbox().Commands().size());

  if (const DiscreteControllers* controllers = platform.Controllers()) {
    out << "\nDiscrete controllers behind root ports:\n";
    for (const DiscreteControllers::Controller& c : controllers->Controllers()) {
      const DiscreteControllerDescription& d = c.description;
      out << Format("  0:%u.%u  device 0x%04X  ", d.port_device, d.port_function, d.device_id);
      // A description without a security level is a controller that never answers the level
      // command.
      out << (d.security_level ? Format("security level %u", *d.security_level) : std::string("never answers"));
      out << Format(", %u command(s), reached on bus(es)", c.commands);
      // An empty bus list means no access ever reached the controller through its root port.
      if (c.buses.empty()) out << " none";
      for (std::uint8_t bus : c.buses) out << Format(" 0x%02X", bus);
      out << "\n";
    }
  }

  out << "\nConsole output:";
  if (const TextConsole* console = platform.Console()) {
    const std::string text = console->Output();
    // The " none" marker and the text are written only in their respective cases, so an empty
    // console still ends its header line with a newline.
    out << (text.empty() ? " none" : "") << "\n";
    if (!text.empty()) out << "  " << text << "\n";
    out << Format("Console keys read: %zu, left: %zu\n", console->KeysRead(), console->KeysLeft());
  } else {
    out << " no console\n";
  }
}

bool WritePlatformArtifacts(const BoardPlatform& platform, const std::filesystem::path& outDir, std::string* error) {
  const std::vector<std::uint8_t> image = platform.Smbios().DumpImage();
  // smbios.bin is opened in binary mode so the dump bytes reach the file unchanged.
  std::ofstream smbios(outDir / "smbios.bin", std::ios::binary);
  smbios.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  std::ofstream trace(outDir / "trace.txt");
  WriteTraceRecords(platform.Trace().Records(), trace);
  // Both streams are checked only after both writes, so a failure on the first still lets the
  // second be attempted. The message does not say which one failed.
  if (!smbios || !trace) {
    *error = "cannot write smbios.bin or trace.txt in " + outDir.string();
    return false;
  }
  return true;
}

}  // namespace sim
