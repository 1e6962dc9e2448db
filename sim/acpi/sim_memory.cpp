/*
 * Answers whether an address range lies wholly inside one of the core's outstanding allocations,
 * and reads little-endian integers and 8-bit sums from byte spans. The view takes the allocation
 * list once at construction, sorted by address.
 */
#include "sim/acpi/sim_memory.h"

#include <algorithm>

namespace sim {

SimMemoryView::SimMemoryView(const DxeCore& core) : blocks_(core.Outstanding()) {
  std::sort(blocks_.begin(), blocks_.end(), [](const auto& a, const auto& b) { return a.address < b.address; });
}

const AllocationInfo* SimMemoryView::Holding(std::uint64_t address, std::uint64_t length) const {
  // Address 0 and ranges that wrap past 2^64 are never held.
  if (address == 0 || address + length < address) return nullptr;
  // upper_bound finds the first block starting above address, so the one before it is the only
  // candidate. With blocks at 0x1000 (size 0x1000) and 0x3000, 0x1800 for 0x100 bytes steps back
  // to 0x1000 and fits, since 0x1900 <= 0x2000.
  auto it = std::upper_bound(blocks_.begin(), blocks_.end(), address,
                             [](std::uint64_t a, const AllocationInfo& b) { return a < b.address; });
  if (it == blocks_.begin()) return nullptr;
  --it;
  if (address + length > it->address + it->size) return nullptr;
  return &*it;
}

std::optional<std::span<const std::uint8_t>> SimMemoryView::Bytes(std::uint64_t address, std::uint64_t length) const {
  if (Holding(address, length) == nullptr) return std::nullopt;
  // The allocation address is used directly as a host pointer.
  return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(address), length);
}

std::optional<std::uint32_t> SimMemoryView::TypeOf(std::uint64_t address, std::uint64_t length) const {
  const AllocationInfo* a = Holding(address, length);
  if (a == nullptr) return std::nullopt;
  return a->memoryType;
}

std::uint16_t Le16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t Le32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::uint64_t Le64(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint64_t>(Le32(b, at)) | (static_cast<std::uint64_t>(Le32(b, at + 4)) << 32);
}

// Wraps modulo 256, so a table whose bytes sum to 0 passes the ACPI checksum.
std::uint8_t Sum8(std::span<const std::uint8_t> b) {
  std::uint8_t sum = 0;
  for (std::uint8_t v : b) sum = static_cast<std::uint8_t>(sum + v);
  return sum;
}

}  // namespace sim
