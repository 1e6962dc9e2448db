/*
 * Finds the DSDT a boot handed over and reads named integer declarations out of its AML.
 * HandedOverDsdt follows the RSDP to the root table, then to the first FADT listed, and copies the
 * DSDT it points to. PatchedNameFindings compares a copy taken before with one taken after and
 * describes each listed name that is missing, has the wrong integer width or still holds its
 * earlier value.
 */
#include "sim/boot/dsdt_names.h"

#include <cstdio>
#include <cstring>

#include "sim/acpi/sim_memory.h"
#include "support/uefi/acpi.h"

namespace sim {

namespace {

constexpr std::size_t kAmlStart = 36;  // the AML follows the table header
constexpr std::uint8_t kNameOp = 0x08;

// The offset of the data object of the first NameOp declaration of `name`, or nothing.
std::optional<std::size_t> DeclarationData(std::span<const std::uint8_t> dsdt, const char* name) {
  // Starts past the header so p - 1 never falls inside it. It requires one byte after the name so
  // the returned offset always indexes a data prefix. The first byte match anywhere in the AML
  // counts.
  for (std::size_t p = kAmlStart + 1; p + 5 <= dsdt.size(); ++p)
    if (dsdt[p - 1] == kNameOp && std::memcmp(&dsdt[p], name, 4) == 0) return p + 4;
  return std::nullopt;
}

// The data width of an integer prefix, 0 for another opcode.
unsigned PrefixWidth(std::uint8_t prefix) {
  // These are the AML ByteConst, WordConst, DWordConst and QWordConst prefixes.
  return prefix == 0x0A ? 1 : prefix == 0x0B ? 2 : prefix == 0x0C ? 4 : prefix == 0x0E ? 8 : 0;
}

std::string Hex(std::uint64_t value, unsigned width) {
  char text[24];
  // Pads to two digits per byte: a 2-byte value 0x12 prints as 0x0012.
  std::snprintf(text, sizeof text, "0x%0*llX", static_cast<int>(2 * width), static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

std::vector<std::uint8_t> HandedOverDsdt(const DxeCore& core, std::uint64_t rsdp) {
  const SimMemoryView memory(core);
  // A table is read only when its header is readable and its length field covers at least the
  // header.
  const auto table = [&memory](std::uint64_t at) -> std::optional<std::span<const std::uint8_t>> {
    const auto header = memory.Bytes(at, acpi::kHeaderSize);
    if (!header || Le32(*header, acpi::kHeaderLength) < acpi::kHeaderSize) return std::nullopt;
    return memory.Bytes(at, Le32(*header, acpi::kHeaderLength));
  };
  const auto r = memory.Bytes(rsdp, acpi::kRsdpSize1);
  if (!r) return {};
  std::uint64_t root = Le32(*r, acpi::kRsdpRsdtAddress);
  std::size_t entrySize = 4;
  // A revision 2 or later RSDP with a nonzero XSDT address switches to the XSDT and its 8-byte
  // entries; otherwise the RSDT's 4-byte entries are walked.
  if ((*r)[acpi::kRsdpRevision] >= 2)
    if (const auto r2 = memory.Bytes(rsdp, acpi::kRsdpSize2); r2 && Le64(*r2, acpi::kRsdpXsdtAddress) != 0) {
      root = Le64(*r2, acpi::kRsdpXsdtAddress);
      entrySize = 8;
    }
  const auto t = table(root);
  if (!t) return {};
  for (std::size_t at = acpi::kHeaderSize; at + entrySize <= t->size(); at += entrySize) {
    const auto f = table(entrySize == 8 ? Le64(*t, at) : Le32(*t, at));
    if (!f || std::memcmp(f->data(), "FACP", 4) != 0) continue;
    // The 32-bit DSDT field wins, and X_DSDT is used only when that field is zero. The first
    // readable FACP ends the search, even when its DSDT cannot be read.
    std::uint64_t dsdt = f->size() >= acpi::kFadtDsdt + 4 ? Le32(*f, acpi::kFadtDsdt) : 0;
    if (dsdt == 0 && f->size() >= acpi::kFadtXDsdt + 8) dsdt = Le64(*f, acpi::kFadtXDsdt);
    const auto d = table(dsdt);
    return d ? std::vector<std::uint8_t>(d->begin(), d->end()) : std::vector<std::uint8_t>{};
  }
  return {};
}

std::optional<AmlInteger> DeclaredInteger(std::span<const std::uint8_t> dsdt, const char* name) {
  const std::optional<std::size_t> at = DeclarationData(dsdt, name);
  if (!at) return std::nullopt;
  const std::uint8_t prefix = dsdt[*at];
  // Zero and One have no data bytes and report width 1. Other integers are little-endian, so 0x0B
  // 0x34 0x12 gives value 0x1234, width 2.
  if (prefix == 0x00 || prefix == 0x01) return AmlInteger{prefix, 1};  // Zero, One
  if (prefix == 0xFF) return AmlInteger{~0ull, 8};                     // Ones
  const unsigned width = PrefixWidth(prefix);
  if (width == 0 || *at + 1 + width > dsdt.size()) return std::nullopt;
  std::uint64_t value = 0;
  for (unsigned i = 0; i < width; ++i) value |= std::uint64_t(dsdt[*at + 1 + i]) << (8 * i);
  return AmlInteger{value, width};
}

std::optional<std::string> DeclarationForm(std::span<const std::uint8_t> dsdt, const char* name) {
  const std::optional<std::size_t> at = DeclarationData(dsdt, name);
  if (!at) return std::nullopt;
  switch (const std::uint8_t prefix = dsdt[*at]) {
    case 0x00:
      return "Zero";
    case 0x01:
      return "One";
    case 0xFF:
      return "Ones";
    default:
      if (const unsigned width = PrefixWidth(prefix); width != 0)
        return (width == 8 ? "an " : "a ") + std::to_string(width) + "-byte integer";
      return std::string("an object that is not an integer");
  }
}

std::vector<std::string> PatchedNameFindings(std::span<const std::uint8_t> before, std::span<const std::uint8_t> after,
                                             std::span<const PatchedName> names) {
  std::vector<std::string> out;
  for (const PatchedName& n : names) {
    const std::string name = n.name;
    const std::optional<std::string> form = DeclarationForm(after, n.name);
    const std::string wanted = "the " + std::to_string(n.width) + "-byte integer its driver writes";
    if (!form) {
      out.push_back(name + " is not declared: " + wanted + " has no place");
      continue;
    }
    const std::optional<AmlInteger> now = DeclaredInteger(after, n.name);
    const std::optional<std::size_t> at = DeclarationData(after, n.name);
    // Zero, One and Ones count as width 0 here, so a 4-byte name declared as One is reported too
    // narrow. An 8-byte declaration takes the "not" wording.
    const unsigned width = now ? PrefixWidth(after[*at]) : 0;  // 0 for Zero, One, Ones
    if (width != n.width) {
      out.push_back(name + " is declared as " + *form + ", " + (width > n.width ? "not " : "too narrow for ") + wanted);
      continue;
    }
    // There is no finding when the name is absent from the earlier copy or when its width or value
    // changed.
    const std::optional<AmlInteger> then = DeclaredInteger(before, n.name);
    if (then && then->width == now->width && then->value == now->value)
      out.push_back(name + " still holds its placeholder " + Hex(now->value, now->width) + " after its driver ran");
  }
  return out;
}

}  // namespace sim
