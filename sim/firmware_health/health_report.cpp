/*
 * Writes the health and security part of the boot report and its two artifact files.
 * PublishedAcpiTable follows the ACPI root pointer from the core's configuration tables down to
 * one table's bytes, and WriteHealthReport hands those bytes to ReadPhat. The report then reads
 * the platform's boot-time table, the variable store, the TPM model and the status codes, in that
 * order. WriteHealthArtifacts only writes files, returning false with *error set on the first one
 * that fails.
 */
#include "sim/firmware_health/health_report.h"

#include <cstring>
#include <fstream>
#include <iomanip>
#include <sstream>

#include "sim/phat/phat_reader.h"
#include "sim/trace/text.h"
#include "support/uefi/firmware_performance.h"
#include "support/uefi/guids.h"

namespace sim {

namespace {

constexpr EFI_GUID kMotherBoardHealthGuid = "EA1FCAEE-3A77-4BB8-9B98-518E75D29A99"_guid;

// Reads `width` little-endian bytes from p, starting at the highest address so that byte ends up
// most significant: {0x34, 0x12} with width 2 gives 0x1234.
std::uint64_t Le(const std::uint8_t* p, int width) {
  std::uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

std::string HexBytes(const std::vector<std::uint8_t>& bytes) {
  std::ostringstream o;
  for (std::uint8_t b : bytes) o << std::hex << std::uppercase << std::setw(2) << std::setfill('0') << int(b);
  return o.str();
}

// Converts nanoseconds to seconds with three decimals: 1500000000 gives "1.500 s".
std::string Seconds(std::uint64_t ns) {
  std::ostringstream o;
  o << std::fixed << std::setprecision(3) << ns / 1e9 << " s";
  return o.str();
}

// Keeps printable ASCII (0x20 to 0x7E) and turns every other byte into '.', so binary event data
// prints on one line.
std::string Printable(const std::vector<std::uint8_t>& data) {
  std::string s;
  for (std::uint8_t b : data) s += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '.';
  return s;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> PublishedAcpiTable(DxeCore& core, const char signature[4]) {
  // The ACPI 2.0 entry is tried before the 1.0 one; either points at the RSDP.
  auto* rsdp = static_cast<const std::uint8_t*>(core.ConfigurationTable(kAcpi20TableGuid));
  if (rsdp == nullptr) rsdp = static_cast<const std::uint8_t*>(core.ConfigurationTable(kAcpi10TableGuid));
  if (rsdp == nullptr) return std::nullopt;
  // The XSDT is used only when the RSDP revision at byte 15 is 2 or more and the 64-bit XSDT
  // address at byte 24 is set; otherwise the 32-bit RSDT address at byte 16 is used.
  const bool xsdt = rsdp[15] >= 2 && Le(rsdp + 24, 8) != 0;
  const auto* root = reinterpret_cast<const std::uint8_t*>(xsdt ? Le(rsdp + 24, 8) : Le(rsdp + 16, 4));
  if (root == nullptr) return std::nullopt;
  // Entries start after the 36-byte table header and run up to the root's length at byte 4: a
  // 44-byte RSDT holds two 4-byte entries, at 36 and 40, while a 44-byte XSDT holds one 8-byte
  // entry.
  const std::size_t entry = xsdt ? 8 : 4;
  const std::uint32_t length = static_cast<std::uint32_t>(Le(root + 4, 4));
  for (std::size_t at = 36; at + entry <= length; at += entry) {
    const auto* t = reinterpret_cast<const std::uint8_t*>(Le(root + at, static_cast<int>(entry)));
    // The first table whose signature matches is copied whole, with its size taken from its own
    // length field.
    if (t != nullptr && std::memcmp(t, signature, 4) == 0) return std::vector<std::uint8_t>(t, t + Le(t + 4, 4));
  }
  return std::nullopt;
}

void WriteHealthReport(HealthPlatform& platform, DxeCore& core, VariableStore& store, std::ostream& out) {
  out << "\nPlatform health\n";
  // A PHAT that is published but fails to decode is reported with the reader's reason rather than
  // skipped.
  if (const auto phat = PublishedAcpiTable(core, "PHAT")) {
    std::string error;
    if (const auto t = ReadPhat(*phat, &error)) {
      WritePhat(*t, out);
    } else {
      out << "PHAT: cannot be decoded: " << error << "\n";
    }
  } else {
    out << "PHAT: not published\n";
  }
  // "Handed over" takes precedence over "installed" when both hold; without a basic boot table, a
  // handed-over FPDT still gets a line, and otherwise nothing is printed.
  if (const std::uint8_t* fbpt = platform.BasicBootTable())
    out << "FPDT: "
        << (platform.FpdtHandedOver()  ? "handed over"
            : platform.FpdtInstalled() ? "published"
                                       : "not published")
        << ", OS loader started at " << Seconds(Le(fbpt + acpi::kFbptOsLoaderStartImageStart, 8)) << "\n";
  else if (platform.FpdtHandedOver())
    out << "FPDT: handed over; the table it points at takes no boot times\n";
  bool health = false;
  for (const VariableRecord& v : store.List()) {
    // The value needs at least 10 bytes: a 64-bit average in nanoseconds, then a 16-bit boot
    // count. Each matching record prints its own line.
    if (v.name == u"MotherBoardHealth" && v.guid == kMotherBoardHealthGuid && v.data.size() >= 10) {
      out << "MotherBoardHealth: average " << Seconds(Le(v.data.data(), 8)) << " over " << Le(v.data.data() + 8, 2)
          << " boot(s)\n";
      health = true;
    }
    // Every variable under the hardware-error GUID is listed by name and size; the section type
    // GUID at byte 144 is read only when all 16 of its bytes are present.
    if (v.guid == kHardwareErrorVariableGuid) {
      out << std::string(v.name.begin(), v.name.end()) << ": " << v.data.size() << " bytes";
      if (v.data.size() >= 160) {
        EFI_GUID section{};
        std::memcpy(&section, v.data.data() + 144, sizeof(section));
        out << ", section type " << GuidText(section);
      }
      out << "\n";
    }
  }
  if (!health) out << "MotherBoardHealth: absent\n";

  const TpmModel& tpm = platform.Tpm();
  out << "\nTPM: "
      << (tpm.Kind() == TpmKind::kTpm2    ? "TPM 2.0 (SHA-256 bank)"
          : tpm.Kind() == TpmKind::kTpm12 ? "TPM 1.2 (SHA-1 bank)"
                                          : "none")
      << "\n";
  if (tpm.Kind() != TpmKind::kNone) {
    for (const TpmEvent& e : tpm.Events())
      out << "  PCR " << e.pcr << " type " << HexText(e.type) << " \"" << Printable(e.data) << "\" digest "
          << HexBytes(e.digest) << "\n";
    out << "  PCR 7 = " << HexBytes(tpm.Pcr(7)) << "\n";
  }
  out << "Status codes reported:";
  for (const ReportedStatusCode& c : platform.StatusCodes().Reported())
    out << " " << HexText(c.value) << " (" << c.listeners << " listener(s))";
  out << (platform.StatusCodes().Reported().empty() ? " none\n" : "\n");
}

bool WriteHealthArtifacts(HealthPlatform& platform, const MtrrSnapshot& before, const MtrrSnapshot& after,
                          const std::filesystem::path& dir, std::string* error) {
  // The event log file is written only for a board with a TPM; if that write fails, the function
  // returns before mtrr.txt is written.
  if (platform.Tpm().Kind() != TpmKind::kNone) {
    const std::vector<std::uint8_t> log = platform.Tpm().EventLog();
    std::ofstream f(dir / "tcg-eventlog.bin", std::ios::binary);
    f.write(reinterpret_cast<const char*>(log.data()), static_cast<std::streamsize>(log.size()));
    if (!f) {
      *error = "cannot write " + (dir / "tcg-eventlog.bin").string();
      return false;
    }
  }
  std::ofstream m(dir / "mtrr.txt");
  WriteMtrrSnapshot(before, "MTRRs before ready-to-boot", m);
  m << "\n";
  WriteMtrrSnapshot(after, "MTRRs after the boot", m);
  // The stream state is checked once, after both snapshots, so a failed open and a failed write
  // give the same message.
  if (!m) {
    *error = "cannot write " + (dir / "mtrr.txt").string();
    return false;
  }
  return true;
}

}  // namespace sim
