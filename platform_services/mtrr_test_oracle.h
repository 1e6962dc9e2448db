// Test-side judges of the calculator, written apart from it: a plain map of the address
// space to memory types, the processor's own reading of a settings block (overlap rules
// of Intel SDM Vol. 3A, 12.11.4.1), and an exhaustive search for the fewest variable
// registers a map needs.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform_services/mtrr_types.h"

namespace mtrr_oracle {

inline constexpr UINT32 kUC = 0, kWC = 1, kWT = 4, kWP = 5, kWB = 6;
inline constexpr UINT32 kAllTypes[] = {kUC, kWC, kWT, kWP, kWB};

// [0, end) mapped to types; neighbouring pieces of one type are joined.
class TypeMap {
 public:
  TypeMap(UINT64 end, UINT32 type);
  void Set(UINT64 base, UINT64 end, UINT32 type);
  UINT32 At(UINT64 address) const;
  // Bit t set for every type t present in [base, end).
  UINT32 TypesIn(UINT64 base, UINT64 end) const;
  // Start of every piece.
  std::vector<UINT64> Starts() const;
  UINT64 End() const { return end_; }
  std::string Describe() const;
  bool operator==(const TypeMap& other) const { return end_ == other.end_ && starts_ == other.starts_; }

 private:
  std::map<UINT64, UINT32> starts_;
  UINT64 end_;
};

// Type of `address` from the first `count` variable pairs and the default type the way
// the processor combines them: no match gives the default, any UC match UC, WT and WB
// matches WT, matches of one type that type; -1 for any other mix (undefined).
int ProcessorVariableType(const MtrrSettings& settings, UINT32 count, UINT32 width, UINT64 address);

// The type the fixed registers give an address below 1 MiB.
UINT32 ProcessorFixedType(const MtrrSettings& settings, UINT64 address);

// Empty when every address at or above `from` gets its map type from the variable
// registers (and every valid mask is a contiguous range); otherwise the first
// disagreement.
std::string CompareVariable(const MtrrSettings& settings, UINT32 count, UINT32 width, const TypeMap& map, UINT64 from);

int ValidRegisterCount(const MtrrSettings& settings, UINT32 count);

inline constexpr int kImpossible = 1000;

// The fewest variable registers (naturally aligned powers of two of at most half the
// space) that give every address at or above `from` its type in `map` over
// `defaultType`. Exhaustive over the binary tree of aligned blocks: a block either holds
// one register per type or not, and only the set of types over an address matters.
int MinimumRegisters(const TypeMap& map, UINT32 defaultType, UINT32 width, UINT64 from);

// The same by trying every set of registers no smaller than `unit`, smallest sets
// first, up to `maxRegisters` (kImpossible beyond). Only for tiny spaces.
int MinimumRegistersBySubsets(const TypeMap& map, UINT32 defaultType, UINT32 width, UINT64 from, UINT64 unit,
                              int maxRegisters);

}  // namespace mtrr_oracle
