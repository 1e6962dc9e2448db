/*
 * Scans a boot's console text line by line into a KernelLog. ParseKernelLog strips each line's
 * time stamp, stops at the done marker, and offers every other line to a set of matchers. At most
 * one table event is taken per line, while the firmware listing, namespace verdicts, DMI, SMBIOS,
 * MMCONFIG, _OSC and problem checks each run independently. NormalizeProblem and NewProblems then
 * compare the problem lines of two parsed logs, ignoring hexadecimal numbers.
 */
#include "sim/os_check/kernel_log.h"

#include <cctype>
#include <map>

namespace sim {

namespace {

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool Contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// "[    1.234567] text" -> "text"; other lines unchanged.
std::string_view WithoutTimestamp(std::string_view line) {
  // A trailing carriage return is dropped first, so CRLF consoles parse like LF ones.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (!StartsWith(line, "[")) return line;
  const std::size_t close = line.find("] ");
  if (close == std::string_view::npos) return line;
  // The bracket counts as a time stamp only if it holds nothing but digits, dots and spaces, so
  // "[Firmware Bug] ..." keeps its bracket.
  for (std::size_t i = 1; i < close; ++i)
    if (!std::isdigit(static_cast<unsigned char>(line[i])) && line[i] != '.' && line[i] != ' ') return line;
  return line.substr(close + 2);
}

// The text between the first '[' after `from` and the next ']'.
std::string_view Bracketed(std::string_view s, std::size_t from = 0) {
  const std::size_t open = s.find('[', from);
  // Returns an empty view when either bracket is missing.
  if (open == std::string_view::npos) return {};
  const std::size_t close = s.find(']', open);
  if (close == std::string_view::npos) return {};
  return s.substr(open + 1, close - open - 1);
}

// "SIG-OEMID-TABLEID" of the kernel's table-upgrade lines; the IDs may hold spaces and
// dashes, so the fields are cut by their widths (4, 6, 8).
TableEvent Upgrade(TableEvent::Kind kind, std::string_view ids) {
  TableEvent e;
  e.kind = kind;
  e.signature = std::string(ids.substr(0, 4));
  // For "DSDT-BRDSIM-CLIENT  " the OEM ID is bytes 5 to 10 and the table ID everything from byte
  // 12, trailing spaces kept; shorter text leaves these fields empty.
  if (ids.size() >= 11) e.oem_id = std::string(ids.substr(5, 6));
  if (ids.size() >= 12) e.oem_table_id = std::string(ids.substr(12));
  return e;
}

int LeadingNumber(std::string_view s) {
  int n = 0;
  bool any = false;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    n = n * 10 + (c - '0');
    any = true;
  }
  // Returns -1 when the text does not start with a digit, e.g. "x17".
  return any ? n : -1;
}

std::uint64_t Hex(std::string_view s, bool* ok) {
  std::uint64_t v = 0;
  *ok = !s.empty() && s.size() <= 16;
  // ok starts false for empty or over-16-digit text, and any non-hex character clears it, but v is
  // still built, so callers must check ok.
  for (char c : s) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) *ok = false;
    v = v << 4 |
        static_cast<std::uint64_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return v;
}

// "ACPI: SIG 0x<16 hex> <6 hex> (v<2> <oem 6> <table 8> <rev 8 hex> ...", or a FACS line
// without the parenthesis.
void FirmwareListing(std::string_view t, KernelLog* log) {
  // The minimum length is the prefix, the four-letter signature, a space, "0x" with 16 digits, a
  // space and six length digits: 36 characters.
  if (!StartsWith(t, "ACPI: ") || t.size() < 6 + 4 + 1 + 18 + 1 + 6 || t.substr(10, 3) != " 0x") return;
  bool ok = false;
  FirmwareTable f;
  f.signature = std::string(t.substr(6, 4));
  f.address = Hex(t.substr(13, 16), &ok);
  if (!ok || t.size() < 36 || t[29] != ' ') return;
  Hex(t.substr(30, 6), &ok);  // the length; a "Physical table override" line has none
  if (!ok) return;
  // The revision is read only from a full header listing: " (v" at 36, then the version, OEM ID
  // and table ID put the revision at 58, so the line must reach 66 characters. RSDP and FACS lines
  // keep revision 0.
  if (t.size() >= 37 + 29 && t.substr(36, 3) == " (v") {
    const std::uint64_t revision = Hex(t.substr(37 + 21, 8), &ok);
    if (ok) f.oem_revision = static_cast<std::uint32_t>(revision);
  }
  // Only the first accepted listing of a signature is kept.
  if (FindFirmwareTable(*log, f.signature) == nullptr) log->firmware_tables.push_back(f);
}

bool IsProblem(std::string_view text) {
  static constexpr std::string_view kMarks[] = {"ACPI Error",        "ACPI BIOS Error", "ACPI Warning",
                                                "ACPI BIOS Warning", "ACPI Exception",  "[Firmware Bug]",
                                                "[Firmware Warn]"};
  for (std::string_view m : kMarks)
    if (Contains(text, m)) return true;
  // A refused initrd table counts unless the kernel just does not take its signature.
  return Contains(text, "ACPI OVERRIDE:") && !Contains(text, "Unknown signature");
}

}  // namespace

const FirmwareTable* FindFirmwareTable(const KernelLog& log, std::string_view signature) {
  for (const FirmwareTable& f : log.firmware_tables)
    if (f.signature == signature) return &f;
  return nullptr;
}

KernelLog ParseKernelLog(std::string_view text) {
  KernelLog log;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view t = WithoutTimestamp(text.substr(at, end - at));
    at = end + 1;

    // The done marker is checked before anything else, so neither it nor any later line is read.
    if (StartsWith(t, kInitDoneMarker)) {
      log.done = true;
      break;
    }
    if (StartsWith(t, kInitReachedMarker)) log.init_reached = true;
    if (StartsWith(t, "OSCHECK: sb-devices ")) log.sb_devices = LeadingNumber(t.substr(20));

    // The "found in initrd" form is tried first and needs four characters before the match for the
    // signature; the else chain records at most one table event per line.
    if (std::size_t p = t.find(" ACPI table found in initrd ["); p != std::string_view::npos && p >= 4) {
      TableEvent e;
      e.signature = std::string(t.substr(p - 4, 4));
      e.file = std::string(Bracketed(t, p));
      log.tables.push_back(e);
    } else if (std::size_t q = t.find("ACPI OVERRIDE: "); q != std::string_view::npos) {
      TableEvent e;
      e.kind = TableEvent::Kind::kRefused;
      const std::string_view rest = t.substr(q + 15);
      // The reason is the text before the last " [" and the file is bracketed after it; without "
      // [", the whole rest becomes the reason and the file is the first bracketed text, if any.
      const std::size_t open = rest.rfind(" [");
      e.reason = std::string(rest.substr(0, open));
      e.file = std::string(Bracketed(rest, open == std::string_view::npos ? 0 : open));
      const std::size_t slash = e.file.rfind('/');
      // The signature is the first four characters of the file's base name, e.g. "SSDT1.aml" gives
      // "SSDT".
      e.signature = e.file.substr(slash == std::string::npos ? 0 : slash + 1, 4);
      log.tables.push_back(e);
    } else if (std::size_t o = t.find("Table Upgrade: override ["); o != std::string_view::npos) {
      log.tables.push_back(Upgrade(TableEvent::Kind::kReplaced, Bracketed(t, o)));
    } else if (std::size_t n = t.find("Table Upgrade: install ["); n != std::string_view::npos) {
      log.tables.push_back(Upgrade(TableEvent::Kind::kAdded, Bracketed(t, n)));
    }

    // Runs on every line, whether or not it gave a table event.
    FirmwareListing(t, &log);
    if (Contains(t, "ACPI: Interpreter enabled")) log.interpreter_enabled = true;
    if (std::size_t p = t.find(" ACPI AML tables successfully acquired and loaded"); p != std::string_view::npos) {
      // The count is the word before the phrase: in "ACPI: 2 ACPI AML ..." the last space before p
      // - 1 is at 5, so the number is read from 6.
      const std::size_t start = t.rfind(' ', p - 1);
      log.aml_tables_loaded = LeadingNumber(t.substr(start == std::string_view::npos ? 0 : start + 1));
    }
    if (StartsWith(t, "DMI: ")) log.dmi = std::string(t.substr(5));
    if (StartsWith(t, "SMBIOS ") && Contains(t, " present")) log.smbios = true;
    // "reserved" also matches "not reserved", so either verdict is stored, the last such line
    // winning.
    if (Contains(t, "PCI: MMCONFIG at ") && Contains(t, "reserved")) log.mmconfig = std::string(t);
    if (Contains(t, "_OSC")) log.osc.emplace_back(t);
    if (IsProblem(t)) log.problems.emplace_back(t);
  }
  return log;
}

std::string NormalizeProblem(std::string_view line) {
  std::string out;
  for (std::size_t i = 0; i < line.size();) {
    // Only "0x" followed by at least one hex digit is replaced; a bare "0x" and decimal numbers
    // stay.
    if (line[i] == '0' && i + 2 < line.size() && (line[i + 1] == 'x' || line[i + 1] == 'X') &&
        std::isxdigit(static_cast<unsigned char>(line[i + 2]))) {
      out += "0x_";
      i += 2;
      while (i < line.size() && std::isxdigit(static_cast<unsigned char>(line[i]))) ++i;
    } else {
      out += line[i++];
    }
  }
  return out;
}

std::vector<std::string> NewProblems(const KernelLog& ours, const KernelLog& baseline) {
  std::map<std::string, int> known;
  for (const std::string& p : baseline.problems) ++known[NormalizeProblem(p)];
  std::vector<std::string> fresh;
  // operator[] starts unknown lines at 0, so they drop to -1 and count as new. A line once in the
  // baseline and twice in ours goes 1, 0, -1, so it is new once. Results keep the order of ours.
  for (const std::string& p : ours.problems)
    if (--known[NormalizeProblem(p)] < 0) fresh.push_back(p);
  return fresh;
}

}  // namespace sim
