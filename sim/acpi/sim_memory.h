// A read-only view of the simulated memory that host code (the ACPI checker and the
// artifact writer) reads like an operating system would: a range is readable only when
// it lies inside one outstanding allocation of the DXE core, so a wild address in a table
// is reported instead of dereferenced.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/core/dxe_core.h"

namespace sim {

class SimMemoryView {
 public:
  // Takes a snapshot of the core's outstanding allocations.
  explicit SimMemoryView(const DxeCore& core);

  // The bytes of [address, address + length) when one allocation holds them all.
  std::optional<std::span<const std::uint8_t>> Bytes(std::uint64_t address, std::uint64_t length) const;
  // The memory type of the allocation holding [address, address + length).
  std::optional<std::uint32_t> TypeOf(std::uint64_t address, std::uint64_t length) const;

 private:
  const AllocationInfo* Holding(std::uint64_t address, std::uint64_t length) const;
  std::vector<AllocationInfo> blocks_;  // sorted by address
};

// Little-endian reads from a span the caller has sized.
std::uint16_t Le16(std::span<const std::uint8_t> b, std::size_t at);
std::uint32_t Le32(std::span<const std::uint8_t> b, std::size_t at);
std::uint64_t Le64(std::span<const std::uint8_t> b, std::size_t at);
std::uint8_t Sum8(std::span<const std::uint8_t> b);

}  // namespace sim
