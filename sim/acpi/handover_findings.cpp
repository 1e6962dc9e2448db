/*
 * Walks the ACPI tables reachable from an RSDP address and returns text findings, reading only
 * bytes that lie wholly inside one of the core's outstanding allocations. Run picks the XSDT or
 * RSDT as root and follows each entry. Every table it reaches goes through Memory for its
 * placement, and the FACP goes to Fadt, which resolves and checks the FACS and DSDT links.
 * Findings gather in out_, which Run returns as it stands at any exit.
 */
#include "sim/acpi/handover_findings.h"

#include <optional>
#include <span>

#include "sim/acpi/sim_memory.h"
#include "sim/trace/text.h"
#include "support/uefi/acpi.h"

namespace sim {

namespace {

class Findings {
 public:
  explicit Findings(const DxeCore& core) : memory_(core) {}

  std::vector<std::string> Run(std::uint64_t rsdp) {
    const auto r = memory_.Bytes(rsdp, acpi::kRsdpSize1);
    if (!r) return out_;
    Memory("RSDP", rsdp, acpi::kRsdpSize1);
    std::uint64_t root = Le32(*r, acpi::kRsdpRsdtAddress);
    std::size_t entrySize = 4;
    const char* rootName = "RSDT";
    // The XSDT replaces the RSDT only from revision 2, when the longer RSDP is readable and its
    // 64-bit address is non-zero.
    if ((*r)[acpi::kRsdpRevision] >= 2) {
      if (const auto r2 = memory_.Bytes(rsdp, acpi::kRsdpSize2); r2 && Le64(*r2, acpi::kRsdpXsdtAddress) != 0) {
        root = Le64(*r2, acpi::kRsdpXsdtAddress);
        entrySize = 8;
        rootName = "XSDT";
      }
    }
    const auto t = Table(root);
    if (!t) return out_;
    Memory(rootName, root, t->size());
    // Table guarantees at least a full header, so this cannot underflow. For example, a Length of
    // the header size plus 20 with 8-byte entries leaves 4 bytes over and 2 whole entries.
    const std::size_t partial = (t->size() - acpi::kHeaderSize) % entrySize;
    if (partial != 0)
      out_.push_back(std::string(rootName) + " at " + HexText(root) + ": Length " + std::to_string(t->size()) +
                     " leaves a partial trailing entry of " + std::to_string(partial) + " bytes; the " +
                     std::to_string((t->size() - acpi::kHeaderSize) / entrySize) + " whole entries are used");
    for (std::size_t at = acpi::kHeaderSize; at + entrySize <= t->size(); at += entrySize) {
      const std::uint64_t address = entrySize == 8 ? Le64(*t, at) : Le32(*t, at);
      const auto entry = Table(address);
      if (!entry) continue;
      const std::string sig(reinterpret_cast<const char*>(entry->data()), 4);
      Memory(sig, address, entry->size());
      if (sig == "FACP") Fadt(*entry);
    }
    return out_;
  }

 private:
  // Reads the header to learn Length, then the whole table. Gives nullopt when Length is below a
  // header or either range lies outside one allocation.
  std::optional<std::span<const std::uint8_t>> Table(std::uint64_t at) const {
    const auto header = memory_.Bytes(at, acpi::kHeaderSize);
    if (!header || Le32(*header, acpi::kHeaderLength) < acpi::kHeaderSize) return std::nullopt;
    return memory_.Bytes(at, Le32(*header, acpi::kHeaderLength));
  }

  // Ranges outside every allocation give no finding.
  void Memory(const std::string& what, std::uint64_t at, std::uint64_t length) {
    const std::optional<std::uint32_t> type = memory_.TypeOf(at, length);
    if (type == std::optional<std::uint32_t>(EfiBootServicesData) ||
        type == std::optional<std::uint32_t>(EfiBootServicesCode))
      out_.push_back(what + " at " + HexText(at) + " lies in boot-services memory (type " + std::to_string(*type) +
                     "), which the operating system reclaims");
  }

  // The 32-bit field and the 64-bit field of one link, where the FADT has them.
  void Fadt(std::span<const std::uint8_t> f) {
    // A field the FADT is too short to hold reads as 0, and the 32-bit field wins when set. 0x1000
    // and 0x2000 give a finding and 0x1000, while 0 and 0x2000 give 0x2000 with no finding.
    const auto link = [&](std::size_t narrow, std::size_t wide, const char* name) -> std::uint64_t {
      const std::uint64_t n = f.size() >= narrow + 4 ? Le32(f, narrow) : 0;
      const std::uint64_t w = f.size() >= wide + 8 ? Le64(f, wide) : 0;
      if (n != 0 && w != 0 && n != w)
        out_.push_back(std::string("FADT: ") + name + " " + HexText(n) + " and X_" + name + " " + HexText(w) +
                       " are both set and differ; the store follows " + name);
      return n != 0 ? n : w;
    };
    const std::uint64_t facs = link(acpi::kFadtFirmwareCtrl, acpi::kFadtXFirmwareCtrl, "FIRMWARE_CTRL");
    const std::uint64_t dsdt = link(acpi::kFadtDsdt, acpi::kFadtXDsdt, "DSDT");
    if (facs != 0) {
      if (facs % acpi::kFacsAlignment != 0) out_.push_back("FACS at " + HexText(facs) + " is not 64-byte aligned");
      if (facs >= 0x100000000ULL) out_.push_back("FACS at " + HexText(facs) + " lies above 4 GiB");
      Memory("FACS", facs, acpi::kFacsMinSize);
      // The FACS Length field sits at byte 4.
      if (const auto head = memory_.Bytes(facs, 8); head && Le32(*head, 4) < acpi::kFacsMinSize)
        out_.push_back("FACS: Length " + std::to_string(Le32(*head, 4)) + " is below 64");
    }
    if (dsdt != 0)
      if (const auto d = Table(dsdt)) Memory("DSDT", dsdt, d->size());
  }

  SimMemoryView memory_;
  std::vector<std::string> out_;
};

}  // namespace

std::vector<std::string> AcpiHandOverFindings(const DxeCore& core, std::uint64_t rsdp) {
  return Findings(core).Run(rsdp);
}

}  // namespace sim
