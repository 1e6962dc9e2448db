/*
 * Copies the memory-type range registers of each processor of a Machine into a map keyed by
 * register index, then writes them as text. TakeMtrrSnapshot reads the capability register first,
 * because its low byte sets how many base/mask pairs to read. WriteMtrrSnapshot decodes processor
 * 0's default type and enabled variable ranges, then compares every other processor's register map
 * with processor 0's. Registers the machine gives no value for are left out of the map, and Value
 * reads them back as 0.
 */
#include "sim/mtrr_report/mtrr_snapshot.h"

#include <cstdio>

namespace sim {

namespace {

constexpr std::uint32_t kCapability = 0xFE;
constexpr std::uint32_t kDefaultType = 0x2FF;
constexpr std::uint32_t kFixed[] = {0x250, 0x258, 0x259, 0x268, 0x269, 0x26A, 0x26B, 0x26C, 0x26D, 0x26E, 0x26F};

std::string Hex(std::uint64_t v, int digits) {
  char s[32];
  // Pads to at least `digits` hex digits after the 0x prefix; wider values are printed in full.
  std::snprintf(s, sizeof s, "0x%0*llX", digits, static_cast<unsigned long long>(v));
  return s;
}

const char* TypeName(std::uint64_t t) {
  switch (t) {
    case 0:
      return "UC";
    case 1:
      return "WC";
    case 4:
      return "WT";
    case 5:
      return "WP";
    case 6:
      return "WB";
    default:
      return "??";
  }
}

std::uint64_t Value(const ProcessorMtrrs& p, std::uint32_t index) {
  const auto it = p.msrs.find(index);
  return it == p.msrs.end() ? 0 : it->second;
}

}  // namespace

MtrrSnapshot TakeMtrrSnapshot(const Machine& machine) {
  MtrrSnapshot snapshot;
  for (std::size_t i = 0; i < machine.ProcessorCount(); ++i) {
    ProcessorMtrrs p;
    p.apic_id = machine.ApicId(i);
    auto take = [&](std::uint32_t index) {
      // Only registers the machine returns a value for enter the map, so a missing register is
      // absent rather than stored as 0.
      if (const auto v = machine.Msr(i, index)) p.msrs[index] = *v;
    };
    take(kCapability);
    take(kDefaultType);
    for (std::uint32_t f : kFixed) take(f);
    const std::uint32_t vcnt = static_cast<std::uint32_t>(Value(p, kCapability) & 0xFF);
    // The count is the capability's low byte, so it can reach 255; the loop stops at 32 pairs.
    // Pair v is base 0x200 + 2v and mask 0x201 + 2v, e.g. v = 3 reads 0x206 and 0x207.
    for (std::uint32_t v = 0; v < vcnt && v < 32; ++v) {
      take(0x200 + 2 * v);
      take(0x201 + 2 * v);
    }
    snapshot.push_back(std::move(p));
  }
  return snapshot;
}

void WriteMtrrSnapshot(const MtrrSnapshot& snapshot, const std::string& title, std::ostream& out) {
  out << "== " << title << " ==\n";
  if (snapshot.empty()) {
    out << "(not taken)\n";
    return;
  }
  const ProcessorMtrrs& bsp = snapshot.front();
  const std::uint64_t def = Value(bsp, kDefaultType);
  out << "processor 0 (APIC ID " << bsp.apic_id << ")\n";
  // The low three bits pick the type name, bit 11 is printed as enabled or disabled, and bit 10
  // adds "fixed enabled".
  out << "  default type " << Hex(def, 3) << ": " << TypeName(def & 7) << ((def >> 11) & 1 ? ", enabled" : ", disabled")
      << ((def >> 10) & 1 ? ", fixed enabled" : "") << "\n";
  for (const auto& [index, value] : bsp.msrs) out << "  MSR " << Hex(index, 3) << " = " << Hex(value, 16) << "\n";
  const std::uint32_t vcnt = static_cast<std::uint32_t>(Value(bsp, kCapability) & 0xFF);
  for (std::uint32_t v = 0; v < vcnt && v < 32; ++v) {
    const std::uint64_t base = Value(bsp, 0x200 + 2 * v), mask = Value(bsp, 0x201 + 2 * v);
    // Pairs whose mask has bit 11 clear are skipped as not enabled.
    if (((mask >> 11) & 1) == 0) continue;
    // Clears the low 12 bits and every bit above 51, e.g. mask 0xFF0000800 leaves 0xFF0000000,
    // whose lowest set bit gives size 0x10000000.
    const std::uint64_t m = mask & ~0xFFFULL & 0x000FFFFFFFFFF000ULL;
    // The lowest set bit of the mask is the range's size.
    const std::uint64_t size = m & (~m + 1);
    out << "  variable " << v << ": " << Hex(base & ~0xFFFULL, 10) << " size " << Hex(size, 10) << " "
        << TypeName(base & 0xFF) << "\n";
  }
  std::string same, differ;
  for (std::size_t i = 1; i < snapshot.size(); ++i) {
    // Processors are grouped by their register maps only, so differing APIC IDs do not count; the
    // lists hold snapshot positions, not APIC IDs.
    std::string& list = snapshot[i].msrs == bsp.msrs ? same : differ;
    list += (list.empty() ? "" : " ") + std::to_string(i);
  }
  if (!same.empty()) out << "processors equal to processor 0: " << same << "\n";
  if (!differ.empty()) out << "processors that DIFFER from processor 0: " << differ << "\n";
  for (std::size_t i = 1; i < snapshot.size(); ++i) {
    if (snapshot[i].msrs == bsp.msrs) continue;
    out << "processor " << i << " (APIC ID " << snapshot[i].apic_id << ")\n";
    for (const auto& [index, value] : snapshot[i].msrs)
      out << "  MSR " << Hex(index, 3) << " = " << Hex(value, 16) << "\n";
  }
}

}  // namespace sim
