/*
 * Walks the firmware's published ACPI tables from the configuration table's RSDP, through the root
 * tables and the FADT's links, and copies each readable table's bytes out of simulated memory. It
 * then writes them as one binary per table plus an acpidump-style text file. A Collector holds the
 * walk's state: the addresses already visited, the tables in the order they were found, and a sink
 * for problems. CollectPublishedTables drives the walk, DumpFileNames and FormatAcpidump turn its
 * result into names and text, and WriteAcpiArtifacts ties the three together. An unreadable table
 * becomes a problem and does not stop the walk.
 */
#include "sim/acpi/acpi_artifacts.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>

#include "sim/acpi/acpidump_text.h"
#include "sim/acpi/sim_memory.h"
#include "support/uefi/acpi.h"
#include "support/uefi/guids.h"

namespace sim {

namespace {

// Unpadded upper-case hex: 255 gives "0xFF". The longest result, "0x" plus 16 digits and the
// terminator, fits in 24 bytes.
std::string Hex(std::uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
  return text;
}

// A table reached twice, for example listed by both root tables or reached again through the FADT,
// is copied once.
class Collector {
 public:
  Collector(const DxeCore& core, std::vector<std::string>* problems) : memory_(core), problems_(problems) {}

  // Address 0 stands for an absent link. The address is marked seen before it is read, so a
  // failing address is reported only once. The 8-byte read supplies the signature and Length; a
  // Length below 8, or one that runs past the allocation, is reported and the table is skipped.
  void Add(std::uint64_t at, const std::string& what) {
    if (at == 0 || !seen_.insert(at).second) return;
    const auto header = memory_.Bytes(at, 8);
    if (!header) return Problem(what + " at " + Hex(at) + " is not in allocated memory");
    const std::uint32_t length = Le32(*header, acpi::kHeaderLength);
    const auto bytes = length >= 8 ? memory_.Bytes(at, length) : std::nullopt;
    if (!bytes) return Problem(what + " at " + Hex(at) + ": Length " + std::to_string(length) + " is unreadable");
    tables_.push_back({std::string(header->begin(), header->begin() + 4), at, {bytes->begin(), bytes->end()}});
  }

  // The short 1.0 form is read first because only its revision byte tells whether the longer
  // extended form exists: revision 2 or above reads the extended size.
  bool AddRsdp(std::uint64_t at) {
    const auto head = memory_.Bytes(at, acpi::kRsdpSize1);
    if (!head) {
      Problem("RSDP at " + Hex(at) + " is not in allocated memory");
      return false;
    }
    const std::size_t size = (*head)[acpi::kRsdpRevision] >= 2 ? acpi::kRsdpSize2 : acpi::kRsdpSize1;
    const auto bytes = memory_.Bytes(at, size);
    if (!bytes) {
      Problem("RSDP at " + Hex(at) + " is truncated");
      return false;
    }
    seen_.insert(at);
    tables_.push_back({"RSDP", at, {bytes->begin(), bytes->end()}});
    return true;
  }

  // The entries of a root table already collected (the last one added), or none.
  std::vector<std::uint64_t> Entries(std::uint64_t at, std::size_t entrySize) const {
    std::vector<std::uint64_t> entries;
    for (const DumpedTable& t : tables_) {
      // A stored table shorter than a header has no entries. Otherwise entries are read from just
      // past the 36-byte header while a whole entry fits, so a trailing partial entry is dropped:
      // a 44-byte XSDT yields one 8-byte entry.
      if (t.address != at || t.bytes.size() < acpi::kHeaderSize) continue;
      for (std::size_t off = acpi::kHeaderSize; off + entrySize <= t.bytes.size(); off += entrySize)
        entries.push_back(entrySize == 8 ? Le64(t.bytes, off) : Le32(t.bytes, off));
    }
    return entries;
  }

  // Callers use the address of the last table to learn whether the latest Add stored anything; if
  // it stored nothing, this still points at an earlier table.
  const DumpedTable* Last() const { return tables_.empty() ? nullptr : &tables_.back(); }
  std::vector<DumpedTable> Take() { return std::move(tables_); }

 private:
  void Problem(const std::string& text) {
    if (problems_ != nullptr) problems_->push_back(text);
  }

  SimMemoryView memory_;
  std::vector<std::string>* problems_;
  std::set<std::uint64_t> seen_;
  std::vector<DumpedTable> tables_;
};

}  // namespace

// The 2.0 entry is tried first, and the 1.0 entry only when the 2.0 one is absent. Only a missing
// or unreadable RSDP fails the whole collection; every later failure goes to *problems.
std::optional<std::vector<DumpedTable>> CollectPublishedTables(const DxeCore& core, std::vector<std::string>* problems,
                                                               std::string* error) {
  auto rsdp = reinterpret_cast<std::uint64_t>(core.ConfigurationTable(kAcpi20TableGuid));
  if (rsdp == 0) rsdp = reinterpret_cast<std::uint64_t>(core.ConfigurationTable(kAcpi10TableGuid));
  if (rsdp == 0) {
    if (error != nullptr) *error = "no RSDP in the configuration table";
    return std::nullopt;
  }
  Collector c(core, problems);
  if (!c.AddRsdp(rsdp)) {
    if (error != nullptr) *error = "the RSDP in the configuration table cannot be read";
    return std::nullopt;
  }
  // Copied because later Adds push into the collector's vector and may reallocate it.
  const std::vector<std::uint8_t> r = c.Last()->bytes;
  // Only the extended RSDP holds an XSDT address; a 1.0 RSDP gives 0, which Add ignores.
  const std::uint64_t xsdt = r.size() >= acpi::kRsdpSize2 ? Le64(r, acpi::kRsdpXsdtAddress) : 0;
  const std::uint64_t rsdt = Le32(r, acpi::kRsdpRsdtAddress);
  c.Add(xsdt, "XSDT");
  c.Add(rsdt, "RSDT");
  // If the chosen root could not be read, Entries finds no table at its address and nothing beyond
  // the root tables is collected.
  const std::vector<std::uint64_t> entries = xsdt != 0 ? c.Entries(xsdt, 8) : c.Entries(rsdt, 4);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    c.Add(entries[i], "root entry " + std::to_string(i));
    const DumpedTable* t = c.Last();
    // The address check skips entries whose Add stored nothing, whether unreadable or already
    // seen, so a FADT listed twice has its links followed once.
    if (t == nullptr || t->address != entries[i] || t->signature != "FACP") continue;
    // The FADT's links, the 64-bit field first as an operating system reads them.
    const std::vector<std::uint8_t> fadt = t->bytes;
    // The 64-bit field is used when the FADT is long enough to hold it and it is nonzero;
    // otherwise the 32-bit field is used, or 0 when even that lies past the table's end.
    auto link = [&fadt](std::size_t narrow, std::size_t wide) -> std::uint64_t {
      const std::uint64_t w = fadt.size() >= wide + 8 ? Le64(fadt, wide) : 0;
      return w != 0 ? w : fadt.size() >= narrow + 4 ? Le32(fadt, narrow) : 0;
    };
    c.Add(link(acpi::kFadtFirmwareCtrl, acpi::kFadtXFirmwareCtrl), "FACS");
    c.Add(link(acpi::kFadtDsdt, acpi::kFadtXDsdt), "DSDT");
  }
  return c.Take();
}

// Tables appear in the given order. A 20-byte table gives one line at offset 0000 with 16 bytes
// and one at 0010 with 4 bytes.
std::string FormatAcpidump(const std::vector<DumpedTable>& tables) {
  std::string out;
  char line[128];
  for (const DumpedTable& t : tables) {
    std::snprintf(line, sizeof line, "%s @ 0x%016llX\n", t.signature.c_str(),
                  static_cast<unsigned long long>(t.address));
    out += line;
    for (std::size_t at = 0; at < t.bytes.size(); at += 16)
      out +=
          AcpidumpDataLine(at, std::span(t.bytes).subspan(at, std::min<std::size_t>(16, t.bytes.size() - at))) + "\n";
    out += "\n";
  }
  return out;
}

// Any character other than an ASCII letter, digit or underscore becomes an underscore, and repeats
// of a cleaned signature are numbered from 1: three SSDTs give SSDT.dat, SSDT1.dat and SSDT2.dat.
std::vector<std::string> DumpFileNames(const std::vector<DumpedTable>& tables) {
  std::vector<std::string> names;
  std::map<std::string, int> count;
  for (const DumpedTable& t : tables) {
    std::string sig = t.signature;
    for (char& ch : sig)
      if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_')) ch = '_';
    const int n = count[sig]++;
    names.push_back(sig + (n == 0 ? "" : std::to_string(n)) + ".dat");
  }
  return names;
}

bool WriteAcpiArtifacts(const DxeCore& core, const std::filesystem::path& outDir, std::string* error) {
  std::vector<std::string> problems;
  // Problems from the walk do not stop the writes; they surface only at the end, after every
  // readable table is on disk.
  const std::optional<std::vector<DumpedTable>> tables = CollectPublishedTables(core, &problems, error);
  if (!tables) return false;
  const std::filesystem::path dir = outDir / "acpi";
  std::error_code ec;
  // Succeeds when the directory already exists; files of the same names inside it are truncated
  // below.
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    if (error != nullptr) *error = "cannot create " + dir.string() + ": " + ec.message();
    return false;
  }
  const std::vector<std::string> names = DumpFileNames(*tables);
  for (std::size_t i = 0; i < tables->size(); ++i) {
    std::ofstream out(dir / names[i], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>((*tables)[i].bytes.data()),
              static_cast<std::streamsize>((*tables)[i].bytes.size()));
    if (!out) problems.push_back("cannot write " + (dir / names[i]).string());
  }
  std::ofstream text(dir / "acpidump.txt", std::ios::trunc);
  text << FormatAcpidump(*tables);
  if (!text) problems.push_back("cannot write " + (dir / "acpidump.txt").string());
  // All problems are gathered, but only the first one reaches *error.
  if (!problems.empty()) {
    if (error != nullptr) *error = problems.front();
    return false;
  }
  return true;
}

}  // namespace sim
