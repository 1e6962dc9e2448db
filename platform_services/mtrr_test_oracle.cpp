/*
 * Reference computations for the calculator's tests. TypeMap keeps a wanted memory type for every
 * address below its end as sorted start points, each owning the addresses up to the next start.
 * ProcessorVariableType and ProcessorFixedType work out the type a settings block gives an address
 * the way the range registers combine. CompareVariable checks that block against a TypeMap at
 * every address where either side can change. MinimumRegisters finds the fewest variable registers
 * needed, by memoised recursion over aligned power-of-two blocks. MinimumRegistersBySubsets is an
 * exhaustive search over candidate registers for the same kind of answer.
 */
#include "platform_services/mtrr_test_oracle.h"

#include <array>
#include <bit>
#include <cstdio>
#include <functional>
#include <unordered_map>

namespace mtrr_oracle {

namespace {

std::string Hex(UINT64 value) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// Combination rule over a set of types (bit t for type t).
int Combine(UINT32 types, UINT32 defaultType) {
  if (types == 0) return static_cast<int>(defaultType);
  if (types & (1u << kUC)) return kUC;
  if ((types & ~((1u << kWT) | (1u << kWB))) == 0) return (types & (1u << kWT)) ? kWT : kWB;
  if (std::popcount(types) == 1) return std::countr_zero(types);
  return -1;
}

// Describes one fixed register: eight consecutive units of size unit starting at start, one type
// byte per unit.
struct FixedUnit {
  UINT32 msrIndex;  // position in the settings block
  UINT64 start, unit;
};

}  // namespace

// Key 0 is always present: it is set here, Set reinserts whatever base it erases from, and merging
// only ever erases the later of two neighbours. So At and TypesIn always find an entry covering
// their address.
TypeMap::TypeMap(UINT64 end, UINT32 type) : end_(end) { starts_[0] = type; }

void TypeMap::Set(UINT64 base, UINT64 end, UINT32 type) {
  if (base >= end) return;
  // Captured before erasing, so the range after end keeps its old type. Example: with [0, end_) =
  // 6, Set(0x1000, 0x2000, 0) gives starts {0: 6, 0x1000: 0, 0x2000: 6}.
  const UINT32 after = end < end_ ? At(end) : 0;
  starts_.erase(starts_.lower_bound(base), starts_.lower_bound(end));
  starts_[base] = type;
  if (end < end_ && !starts_.count(end)) starts_[end] = after;
  // Join neighbours of one type.
  for (auto it = starts_.begin(); it != starts_.end();) {
    auto next = std::next(it);
    // After erasing it does not advance, so a run of three or more equal ranges collapses into
    // one.
    if (next != starts_.end() && next->second == it->second) {
      starts_.erase(next);
    } else {
      it = next;
    }
  }
}

// An address at or beyond end_ gets the last range's type.
UINT32 TypeMap::At(UINT64 address) const { return std::prev(starts_.upper_bound(address))->second; }

UINT32 TypeMap::TypesIn(UINT64 base, UINT64 end) const {
  UINT32 types = 0;
  // Starts from the range that contains base, which may begin below it, and includes every range
  // starting before end.
  for (auto it = std::prev(starts_.upper_bound(base)); it != starts_.end() && it->first < end; ++it) {
    types |= 1u << it->second;
  }
  return types;
}

std::vector<UINT64> TypeMap::Starts() const {
  std::vector<UINT64> out;
  for (const auto& [start, type] : starts_) out.push_back(start);
  return out;
}

std::string TypeMap::Describe() const {
  std::string out;
  for (auto it = starts_.begin(); it != starts_.end(); ++it) {
    const UINT64 end = std::next(it) == starts_.end() ? end_ : std::next(it)->first;
    out += "[" + Hex(it->first) + "," + Hex(end) + ")=" + std::to_string(it->second) + " ";
  }
  return out;
}

int ProcessorVariableType(const MtrrSettings& settings, UINT32 count, UINT32 width, UINT64 address) {
  const UINT64 physical = (1ULL << width) - 1;
  UINT32 types = 0;
  for (UINT32 i = 0; i < count; ++i) {
    const MtrrVariablePair& p = settings.variables[i];
    // Bit 11 of the mask is the valid bit, so cleared pairs never match.
    if ((p.mask & (1ULL << 11)) == 0) continue;
    const UINT64 mask = p.mask & physical & ~0xFFFULL;
    // The mask is cut to the physical width and to the 4 KiB page frame before comparing. The
    // matching pair's type is the low byte of its base.
    if ((address & mask) == (p.base & mask)) types |= 1u << (p.base & 0xFF);
  }
  return Combine(types, static_cast<UINT32>(settings.defaultType & 7));
}

UINT32 ProcessorFixedType(const MtrrSettings& settings, UINT64 address) {
  // Eight 64 KiB units from 0, eight 16 KiB units each at 0x80000 and 0xA0000, and eight 4 KiB
  // units in each register from 0xC0000. Example: 0xA4000 falls in unit 1 of the register at
  // position 2, so the result is byte 1 of fixed[2].
  static constexpr FixedUnit kUnits[] = {
      {0, 0x00000, 0x10000}, {1, 0x80000, 0x4000}, {2, 0xA0000, 0x4000},  {3, 0xC0000, 0x1000},
      {4, 0xC8000, 0x1000},  {5, 0xD0000, 0x1000}, {6, 0xD8000, 0x1000},  {7, 0xE0000, 0x1000},
      {8, 0xE8000, 0x1000},  {9, 0xF0000, 0x1000}, {10, 0xF8000, 0x1000},
  };
  for (const FixedUnit& u : kUnits) {
    if (address >= u.start && address < u.start + 8 * u.unit) {
      return static_cast<UINT32>((settings.fixed[u.msrIndex] >> (8 * ((address - u.start) / u.unit))) & 0xFF);
    }
  }
  // 0xFF means the address lies beyond the fixed registers' reach.
  return 0xFF;
}

// Between two consecutive points, neither the map nor any register's coverage changes, so checking
// one address at each point proves the whole range from `from` to map.End() agrees. An empty
// string means agreement.
std::string CompareVariable(const MtrrSettings& settings, UINT32 count, UINT32 width, const TypeMap& map, UINT64 from) {
  const UINT64 physical = (1ULL << width) - 1;
  std::vector<UINT64> points = map.Starts();
  points.push_back(from);
  for (UINT32 i = 0; i < count; ++i) {
    const MtrrVariablePair& p = settings.variables[i];
    if ((p.mask & (1ULL << 11)) == 0) continue;
    const UINT64 mask = p.mask & physical & ~0xFFFULL;
    // Example for width 39 and a 1 GiB register: the mask becomes 0x7FC0000000, its free bits are
    // 0x3FFFFFFF, and the size is 0x40000000.
    const UINT64 size = (~mask & physical) + 1;
    // A mask with gaps covers pieces that are not one block, so its end point would not bound its
    // coverage.
    if (!std::has_single_bit(size)) return "register " + std::to_string(i) + " has a non-contiguous mask";
    points.push_back(p.base & mask);
    points.push_back((p.base & mask) + size);
  }
  for (UINT64 point : points) {
    if (point < from || point >= map.End()) continue;
    const int got = ProcessorVariableType(settings, count, width, point);
    if (got != static_cast<int>(map.At(point))) {
      return "at " + Hex(point) + " the registers give " + std::to_string(got) + ", the map " +
             std::to_string(map.At(point));
    }
  }
  return "";
}

int ValidRegisterCount(const MtrrSettings& settings, UINT32 count) {
  int valid = 0;
  for (UINT32 i = 0; i < count; ++i) valid += (settings.variables[i].mask >> 11) & 1;
  return valid;
}

// cost(base, log2, inherited) is the fewest registers within the block [base, base + 2^log2) once
// registers of types `inherited` are already placed on enclosing blocks. Addresses below `from`
// are ignored. A block needing one type can stop where the combination already gives it; otherwise
// it splits into two halves.
int MinimumRegisters(const TypeMap& map, UINT32 defaultType, UINT32 width, UINT64 from) {
  // memo[(base, log2 size)][types inherited from the enclosing blocks]
  std::unordered_map<UINT64, std::array<int, 128>> memo;
  std::function<int(UINT64, UINT32, UINT32)> cost = [&](UINT64 base, UINT32 log2, UINT32 inherited) -> int {
    const UINT64 end = base + (1ULL << log2);
    if (end <= from) return 0;
    const UINT32 required = map.TypesIn(base > from ? base : from, end);
    // Example: base 0x40000000 with log2 30 gives key 0x4000001E.
    const UINT64 key = base | log2;  // base is aligned to at least 4 KiB, log2 < 64
    auto [slot, fresh] = memo.try_emplace(key);
    if (fresh) slot->second.fill(-1);
    if (slot->second[inherited] >= 0) return slot->second[inherited];

    // A register of a type no address below needs can only be overridden again, so
    // only the required types are worth placing here, each at most once per path.
    const UINT32 choices = required & ~inherited;
    int best = kImpossible;
    // Visits every subset of choices down to the empty one. For choices 0b101 the order is 101,
    // 100, 001, 000.
    for (UINT32 placed = choices;; placed = (placed - 1) & choices) {
      const bool allowed = log2 < width || placed == 0;  // no register spans the whole space
      if (allowed) {
        const UINT32 types = inherited | placed;
        int c = kImpossible;
        // Only the placed types count here, since the inherited ones were paid for by enclosing
        // blocks.
        if (std::popcount(required) == 1 && log2 < width) {
          if (Combine(types, defaultType) == std::countr_zero(required)) c = std::popcount(placed);
        } else if (log2 > 12) {
          const int left = cost(base, log2 - 1, types);
          const int right = cost(base + (1ULL << (log2 - 1)), log2 - 1, types);
          c = std::popcount(placed) + left + right;
        }
        if (c < best) best = c;
      }
      if (placed == 0) break;
    }
    // Sums of several kImpossible results are capped so memo entries and comparisons stay at
    // kImpossible.
    if (best > kImpossible) best = kImpossible;
    slot->second[inherited] = best;
    return best;
  };
  return cost(0, width, 0);
}

// Tries every aligned block from unit up to half the address space, at every base and with every
// type in kAllTypes. Only one address per unit from `from` on is checked, against the combined
// type the map wants there.
int MinimumRegistersBySubsets(const TypeMap& map, UINT32 defaultType, UINT32 width, UINT64 from, UINT64 unit,
                              int maxRegisters) {
  struct Candidate {
    UINT64 base, size;
    UINT32 type;
  };
  std::vector<Candidate> candidates;
  for (UINT64 size = unit; size <= (1ULL << (width - 1)); size <<= 1)
    for (UINT64 base = 0; base < (1ULL << width); base += size)
      for (UINT32 t : kAllTypes) candidates.push_back({base, size, t});

  std::vector<UINT64> units;
  for (UINT64 a = from; a < (1ULL << width); a += unit) units.push_back(a);
  std::vector<size_t> chosen;
  auto satisfied = [&] {
    for (UINT64 a : units) {
      UINT32 types = 0;
      for (size_t c : chosen)
        if (a >= candidates[c].base && a < candidates[c].base + candidates[c].size) types |= 1u << candidates[c].type;
      if (Combine(types, defaultType) != static_cast<int>(map.At(a))) return false;
    }
    return true;
  };
  std::function<bool(size_t, int)> search = [&](size_t next, int left) {
    // Only the first `left` choices are tested, each being a distinct candidate taken in
    // increasing index order.
    if (left == 0) return satisfied();
    for (size_t c = next; c < candidates.size(); ++c) {
      chosen.push_back(c);
      if (search(c + 1, left - 1)) return true;
      chosen.pop_back();
    }
    return false;
  };
  // Sizes are tried in increasing order, so the first that succeeds is the smallest within
  // maxRegisters; kImpossible means none fits.
  for (int k = 0; k <= maxRegisters; ++k) {
    chosen.clear();
    if (search(0, k)) return k;
  }
  return kImpossible;
}

}  // namespace mtrr_oracle
