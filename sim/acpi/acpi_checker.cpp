/*
 * Checks the ACPI tables the firmware published in simulated memory against rules an operating
 * system relies on, and collects every deviation as text instead of stopping at the first. Run
 * makes one pass: it reads both RSDPs, parses the XSDT and both RSDTs, requires their entry lists
 * to match, checks the FADT at entry 0 with its FACS and DSDT links and each other entry, then
 * compares OEM identities. fadt_ and roots_ keep spans gathered during the walk for that last
 * comparison. result_ gathers table references, problems and findings, the latter being FACS
 * observations kept apart from problems.
 */
#include "sim/acpi/acpi_checker.h"

#include <cstdio>
#include <set>
#include <span>

#include "sim/acpi/sim_memory.h"
#include "support/uefi/acpi.h"
#include "support/uefi/guids.h"

namespace sim {

namespace {

std::string Hex(std::uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
  return text;
}

// A byte outside printable ASCII becomes '?', so a garbage signature still prints. The span must
// hold at least four bytes.
std::string Sig(std::span<const std::uint8_t> b) {
  std::string s;
  for (std::size_t i = 0; i < 4; ++i) s += (b[i] >= 0x20 && b[i] < 0x7F) ? static_cast<char>(b[i]) : '?';
  return s;
}

class Checker {
 public:
  explicit Checker(const DxeCore& core) : core_(core), memory_(core) {}

  // Each missing RSDP is a problem of its own; the check stops early only when both are missing.
  AcpiCheck Run() {
    result_.rsdp2 = reinterpret_cast<std::uint64_t>(core_.ConfigurationTable(kAcpi20TableGuid));
    result_.rsdp1 = reinterpret_cast<std::uint64_t>(core_.ConfigurationTable(kAcpi10TableGuid));
    if (result_.rsdp1 == 0 && result_.rsdp2 == 0) {
      Problem("no RSDP in the configuration table");
      return result_;
    }
    std::optional<std::vector<std::uint64_t>> xsdt, rsdt2, rsdt1;
    if (result_.rsdp2 != 0) {
      // The XSDT and RSDT are parsed even when the RSDP itself had problems, as long as its bytes
      // could be read.
      if (auto r = Rsdp(result_.rsdp2, 2)) {
        xsdt = Root(Le64(*r, acpi::kRsdpXsdtAddress), "XSDT", 8);
        rsdt2 = Root(Le32(*r, acpi::kRsdpRsdtAddress), "RSDT", 4);
      }
    } else {
      Problem("no ACPI 2.0 RSDP in the configuration table");
    }
    if (result_.rsdp1 != 0) {
      if (auto r = Rsdp(result_.rsdp1, 0)) rsdt1 = Root(Le32(*r, acpi::kRsdpRsdtAddress), "RSDT", 4);
    } else {
      Problem("no ACPI 1.0 RSDP in the configuration table");
    }
    // rsdt1 is compared with the 2.0 RSDT only, so when the 2.0 RSDT fails to parse, the XSDT and
    // 1.0 RSDT are never compared. 32-bit entries are compared after zero extension.
    Agree(xsdt, "XSDT", rsdt2, "the ACPI 2.0 RSDT");
    Agree(rsdt2, "the ACPI 2.0 RSDT", rsdt1, "the ACPI 1.0 RSDT");

    // The XSDT is preferred, then the 2.0 RSDT, then the 1.0 RSDT, whichever parsed.
    const std::optional<std::vector<std::uint64_t>>& entries = xsdt ? xsdt : rsdt2 ? rsdt2 : rsdt1;
    if (entries && !entries->empty()) {
      if ((*entries)[0] != 0) Fadt((*entries)[0]);
      // Entry 0 is never inserted here, so a later entry repeating the FADT's address is not
      // flagged as a duplicate; it is reported as a FACP that belongs elsewhere instead.
      std::set<std::uint64_t> seen;
      for (std::size_t i = 1; i < entries->size(); ++i) {
        const std::uint64_t at = (*entries)[i];
        if (!seen.insert(at).second) Problem("root entry " + std::to_string(i) + " lists " + Hex(at) + " twice");
        if (auto t = Table(at, "root entry " + std::to_string(i), "")) {
          const std::string sig = Sig(*t);
          if (sig == "FACP" || sig == "FACS" || sig == "DSDT" || sig == "RSDT" || sig == "XSDT")
            Problem("root entry " + std::to_string(i) + " lists a " + sig + ", which belongs elsewhere");
          // Unreadable entries are reported inside Table and left out of result_.entries.
          result_.entries.push_back({sig, at, static_cast<std::uint32_t>(t->size())});
        }
      }
    } else if (entries) {
      Problem("the root table has no entry 0 for the FADT");
    }
    // result_.fadt is set only after the FADT passed its length check, which also means fadt_
    // holds its bytes.
    if (result_.fadt) IdentityAgrees();
    return result_;
  }

 private:
  void Problem(const std::string& text) { result_.problems.push_back(text); }

  // A type that cannot be determined passes silently; only a known, different type is reported.
  void MemoryType(std::uint64_t at, std::uint64_t length, std::uint32_t expected, const std::string& what) {
    const std::optional<std::uint32_t> type = memory_.TypeOf(at, length);
    if (type && *type != expected)
      Problem(what + " at " + Hex(at) + " lies in memory of type " + std::to_string(*type) + ", not " +
              std::to_string(expected));
  }

  // Revision 0 selects the short 1.0 form, and any other value the 36-byte form. The first
  // checksum covers the 1.0 part only and the extended one all 36 bytes; both sums must be 0.
  std::optional<std::span<const std::uint8_t>> Rsdp(std::uint64_t at, std::uint8_t revision) {
    const std::string what = revision == 0 ? "ACPI 1.0 RSDP" : "ACPI 2.0 RSDP";
    const std::size_t size = revision == 0 ? acpi::kRsdpSize1 : acpi::kRsdpSize2;
    const auto r = memory_.Bytes(at, size);
    if (!r) {
      Problem(what + " at " + Hex(at) + " is not in allocated memory");
      return std::nullopt;
    }
    if (Le64(*r, acpi::kRsdpSignature) != acpi::kSigRsdp) Problem(what + ": bad signature");
    if ((*r)[acpi::kRsdpRevision] != revision) Problem(what + ": revision " + std::to_string((*r)[15]));
    if (Sum8(r->first(acpi::kRsdpSize1)) != 0) Problem(what + ": bad checksum");
    if (revision != 0) {
      if (Le32(*r, acpi::kRsdpLength) != acpi::kRsdpSize2) Problem(what + ": Length is not 36");
      if (Sum8(*r) != 0) Problem(what + ": bad extended checksum");
      // In the 36-byte form the extended checksum is byte 32, followed by three reserved bytes.
      if ((*r)[33] != 0 || (*r)[34] != 0 || (*r)[35] != 0) Problem(what + ": reserved bytes are not 0");
    }
    MemoryType(at, size, EfiACPIReclaimMemory, what);
    return r;
  }

  // A table with a header: readable, Length at least 36 and readable, checksum 0.
  std::optional<std::span<const std::uint8_t>> Table(std::uint64_t at, const std::string& what,
                                                     const std::string& expected) {
    const auto header = memory_.Bytes(at, acpi::kHeaderSize);
    if (!header) {
      Problem(what + " at " + Hex(at) + " is not in allocated memory");
      return std::nullopt;
    }
    const std::string sig = Sig(*header);
    const std::string name = what + " (" + sig + " at " + Hex(at) + ")";
    if (!expected.empty() && sig != expected) Problem(name + ": signature is not " + expected);
    const std::uint32_t length = Le32(*header, acpi::kHeaderLength);
    // A Length below the 36-byte header ends the check here, while a wrong signature is only
    // reported and checking goes on.
    if (length < acpi::kHeaderSize) {
      Problem(name + ": Length " + std::to_string(length) + " is below 36");
      return std::nullopt;
    }
    const auto t = memory_.Bytes(at, length);
    if (!t) {
      Problem(name + ": Length " + std::to_string(length) + " runs past its allocation");
      return std::nullopt;
    }
    if (Sum8(*t) != 0) Problem(name + ": bad checksum");
    // Tables signed UEFI are expected in ACPI NVS memory, and every other table in ACPI reclaim
    // memory.
    MemoryType(at, length, sig == "UEFI" ? EfiACPIMemoryNVS : EfiACPIReclaimMemory, name);
    return t;
  }

  // The root's signature doubles as the expected one. A body that is not a whole number of entries
  // rejects the table: a 46-byte XSDT leaves 10 bytes, not a multiple of 8. Parsed roots go to
  // roots_ for the identity check.
  std::optional<std::vector<std::uint64_t>> Root(std::uint64_t at, const char* signature, std::size_t entrySize) {
    const auto t = Table(at, signature, signature);
    if (!t) return std::nullopt;
    if ((t->size() - acpi::kHeaderSize) % entrySize != 0) {
      Problem(std::string(signature) + " at " + Hex(at) + ": Length leaves a partial entry");
      return std::nullopt;
    }
    std::vector<std::uint64_t> entries;
    for (std::size_t off = acpi::kHeaderSize; off < t->size(); off += entrySize)
      entries.push_back(entrySize == 8 ? Le64(*t, off) : Le32(*t, off));
    roots_.push_back(*t);
    return entries;
  }

  // Unequal counts give one problem and no per-entry comparison; equal counts report each
  // differing index.
  void Agree(const std::optional<std::vector<std::uint64_t>>& a, const std::string& aName,
             const std::optional<std::vector<std::uint64_t>>& b, const std::string& bName) {
    if (!a || !b) return;
    if (a->size() != b->size()) {
      Problem(aName + " has " + std::to_string(a->size()) + " entries, " + bName + " " + std::to_string(b->size()));
      return;
    }
    for (std::size_t i = 0; i < a->size(); ++i)
      if ((*a)[i] != (*b)[i])
        Problem(aName + " and " + bName + " disagree at entry " + std::to_string(i) + ": " + Hex((*a)[i]) + " vs " +
                Hex((*b)[i]));
  }

  // Prefers the 64-bit field, as an operating system does; both set must agree.
  std::uint64_t Link(std::span<const std::uint8_t> fadt, std::size_t narrow, std::size_t wide, const char* name,
                     bool exclusive) {
    const std::uint64_t n = Le32(fadt, narrow);
    const std::uint64_t w = fadt.size() >= wide + 8 ? Le64(fadt, wide) : 0;
    // FIRMWARE_CTRL pairs are exclusive, so both set is a problem even when they are equal; DSDT
    // pairs may both be set if they match. For example, DSDT and X_DSDT both 0x1000 pass, while
    // the same values in FIRMWARE_CTRL and X_FIRMWARE_CTRL do not.
    if (n != 0 && w != 0 && (exclusive || n != w))
      Problem(std::string("FADT: ") + name + " " + Hex(n) + " and X_" + name + " " + Hex(w) + " are both set" +
              (exclusive ? "" : " and differ"));
    return w != 0 ? w : n;
  }

  void Fadt(std::uint64_t at) {
    const auto f = Table(at, "root entry 0", "FACP");
    if (!f) return;
    // This length check comes before Link, which reads the 32-bit fields without checking the
    // length itself; Link reads the 64-bit fields only when the FADT reaches them.
    if (f->size() < acpi::kFadtMinSize) {
      Problem("FADT: Length " + std::to_string(f->size()) + " cannot hold the FACS and DSDT links");
      return;
    }
    result_.fadt = AcpiTableRef{"FACP", at, static_cast<std::uint32_t>(f->size())};
    fadt_ = *f;
    const std::uint64_t facs = Link(*f, acpi::kFadtFirmwareCtrl, acpi::kFadtXFirmwareCtrl, "FIRMWARE_CTRL", true);
    const std::uint64_t dsdt = Link(*f, acpi::kFadtDsdt, acpi::kFadtXDsdt, "DSDT", false);
    // The FACS is checked by hand rather than through Table because it has no standard header or
    // checksum: signature, Length at offset 4 and allocation are checked. A short Length or
    // misalignment is only a finding.
    if (facs != 0) {
      const auto head = memory_.Bytes(facs, 8);
      if (!head) {
        Problem("FACS at " + Hex(facs) + " is not in allocated memory");
      } else {
        const std::uint32_t length = Le32(*head, 4);
        if (Sig(*head) != "FACS") Problem("FACS at " + Hex(facs) + ": bad signature");
        if (length < acpi::kFacsMinSize)
          result_.findings.push_back("FACS: Length " + std::to_string(length) + " is below 64");
        if (!memory_.Bytes(facs, length)) Problem("FACS: Length runs past its allocation");
        if (facs % acpi::kFacsAlignment != 0)
          result_.findings.push_back("FACS at " + Hex(facs) + " is not 64-byte aligned");
        // Memory the operating system keeps: ACPI NVS, or reserved memory an earlier phase left it in.
        if (memory_.TypeOf(facs, length) != std::optional<std::uint32_t>(EfiReservedMemoryType))
          MemoryType(facs, length, EfiACPIMemoryNVS, "FACS");
        result_.facs = AcpiTableRef{"FACS", facs, length};
      }
    }
    // The DSDT gets the full header check; if it fails, result_.dsdt stays unset.
    if (dsdt != 0) {
      if (auto d = Table(dsdt, "DSDT", "DSDT"))
        result_.dsdt = AcpiTableRef{"DSDT", dsdt, static_cast<std::uint32_t>(d->size())};
    }
  }

  // The RSDPs and root tables carry the FADT's OEM identity.
  void IdentityAgrees() {
    const auto oem = fadt_.subspan(acpi::kHeaderOemId, 6);
    for (const std::uint64_t at : {result_.rsdp1, result_.rsdp2}) {
      // Only the 1.0 part of each RSDP is read, which is enough for its OEMID; an absent or
      // unreadable RSDP is skipped here.
      const auto r = at != 0 ? memory_.Bytes(at, acpi::kRsdpSize1) : std::nullopt;
      if (r && !std::equal(oem.begin(), oem.end(), r->begin() + acpi::kRsdpOemId))
        Problem("RSDP at " + Hex(at) + ": OEMID differs from the FADT's");
    }
    const auto id = fadt_.subspan(acpi::kHeaderOemId, 18);  // OEMID, OEM Table ID, OEM Revision
    // Every span in roots_ passed Table, so it holds at least the 36-byte header that the 18
    // compared bytes lie in.
    for (std::span<const std::uint8_t> root : roots_)
      if (!std::equal(id.begin(), id.end(), root.begin() + acpi::kHeaderOemId))
        Problem(Sig(root) + ": OEM identity differs from the FADT's");
  }

  const DxeCore& core_;
  SimMemoryView memory_;
  AcpiCheck result_;
  std::span<const std::uint8_t> fadt_;
  std::vector<std::span<const std::uint8_t>> roots_;
};

}  // namespace

// One problem per line, each ending in a newline; findings are left out, and an empty string means
// no problems.
std::string AcpiCheck::Summary() const {
  std::string text;
  for (const std::string& p : problems) text += p + "\n";
  return text;
}

// A new Checker is built for each call, so no state carries over between checks.
AcpiCheck CheckAcpiTables(const DxeCore& core) { return Checker(core).Run(); }

}  // namespace sim
