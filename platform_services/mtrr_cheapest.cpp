#include "platform_services/mtrr_cheapest.h"

#include <bit>

#include "platform_services/mtrr_types.h"

namespace {

// One vertex of a window's graph: the start of a power-of-two piece (or the window end,
// with length 0), with the bookkeeping of the path searches.
struct Vertex {
  UINT64 address;
  UINT64 length;
  UINT32 type;
  UINT16 previous;     // predecessor on the cheapest path
  UINT16 subPrevious;  // predecessor in a correction search
  UINT16 next;         // successor when a path is emitted
  UINT8 distance;
  UINT8 subDistance;
  UINT8 visited;
};
static_assert(sizeof(Vertex) == kMtrrScratchBytesPerVertex);

constexpr UINT8 kNoEdge = 0xFF;  // also "not reached" for distances
constexpr UINT32 kMaxVertices = 0xFFFF;

constexpr UINT64 Min(UINT64 a, UINT64 b) { return a < b ? a : b; }
constexpr UINT64 LowBit(UINT64 x) { return x & (0 - x); }
constexpr UINT32 TypeBit(UINT32 type) { return 1u << type; }
constexpr UINT32 TypeCount(UINT32 types) { return static_cast<UINT32>(std::popcount(types)); }
// The covering type of a set: the highest number, which is the type every other member
// of its sharing class overrides.
constexpr UINT32 CoverType(UINT32 types) { return 31u - static_cast<UINT32>(std::countl_zero(types)); }
constexpr UINT8 Cost(UINT64 value) { return value >= kNoEdge ? kNoEdge - 1 : static_cast<UINT8>(value); }

// Types that one covering register and its corrections can serve together:
// uncacheable overrides every type; write-through overrides write-back; a
// write-combining or write-protected register shares only with uncacheable ones.
enum class ShareClass { kOpen, kWriteCombining, kWriteProtected, kWriteThroughBack };

constexpr ShareClass ClassOf(UINT32 type) {
  switch (type) {
    case MtrrWriteCombining:
      return ShareClass::kWriteCombining;
    case MtrrWriteProtected:
      return ShareClass::kWriteProtected;
    case MtrrWriteThrough:
    case MtrrWriteBack:
      return ShareClass::kWriteThroughBack;
    default:
      return ShareClass::kOpen;
  }
}

// Whether a range of `type` can join a run of class `run`; fixes the run's class at its
// first type other than uncacheable.
bool JoinsRun(ShareClass* run, UINT32 type) {
  const ShareClass c = ClassOf(type);
  if (c == ShareClass::kOpen) return true;
  if (*run == ShareClass::kOpen) {
    *run = c;
    return true;
  }
  return *run == c;
}

EFI_STATUS Emit(MtrrResultList* results, UINT64 base, UINT64 length, UINT32 type) {
  if (results->count >= results->capacity) return EFI_OUT_OF_RESOURCES;
  results->entries[results->count++] = {base, length, type};
  return EFI_SUCCESS;
}

// Solves one naturally aligned window with a shortest-path search over its pieces.
class WindowSearch {
 public:
  WindowSearch(const MtrrRangeList& list, UINT32 defaultType, UINT64 limit, UINT8* scratch, UINTN scratchSize,
               MtrrResultList* results, MtrrScratchUse* use)
      : list_(list),
        default_(defaultType),
        limit_(limit),
        scratch_(scratch),
        scratchSize_(scratchSize),
        results_(results),
        use_(use) {}

  EFI_STATUS Solve(UINT64 start, UINT64 end, UINT32 firstRange) {
    UINTN pieces = 0;
    ForEachPiece(start, end, firstRange, [&](UINT64, UINT64, UINT32) { ++pieces; });
    const UINTN n = pieces + 1;
    const UINTN needed = n * kMtrrScratchBytesPerVertex + n * n;
    if (n > kMaxVertices || needed > scratchSize_) {
      use_->needed = needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    if (needed > use_->peak) use_->peak = needed;

    n_ = static_cast<UINT32>(n);
    vertices_ = reinterpret_cast<Vertex*>(scratch_);
    weights_ = scratch_ + n * kMtrrScratchBytesPerVertex;
    UINT32 at = 0;
    ForEachPiece(start, end, firstRange, [&](UINT64 base, UINT64 length, UINT32 type) {
      vertices_[at++] = Vertex{base, length, type, 0, 0, 0, kNoEdge, kNoEdge, 0};
    });
    vertices_[at] = Vertex{end, 0, default_, 0, 0, 0, kNoEdge, kNoEdge, 0};

    BuildEdges();
    ShortestPath();
    return EmitPath();
  }

 private:
  // Splits the window's share of each range into naturally aligned power-of-two pieces.
  template <typename Visit>
  void ForEachPiece(UINT64 start, UINT64 end, UINT32 firstRange, Visit visit) const {
    for (UINT32 i = firstRange; i < list_.count && list_.entries[i].base < end; ++i) {
      const MtrrRange& r = list_.entries[i];
      UINT64 p = r.base > start ? r.base : start;
      const UINT64 e = Min(MtrrRangeEnd(r), end);
      while (p < e) {
        UINT64 size = std::bit_floor(e - p);
        if (p != 0) size = Min(size, LowBit(p));
        visit(p, size, r.type);
        p += size;
      }
    }
  }

  UINT8& Weight(UINT32 from, UINT32 to) { return weights_[static_cast<UINTN>(from) * n_ + to]; }
  UINT64 Alignment(UINT32 vertex) const {
    const UINT64 a = vertices_[vertex].address;
    return a == 0 ? limit_ : LowBit(a);
  }
  UINT64 SpanLength(UINT32 from, UINT32 to) const { return vertices_[to].address - vertices_[from].address; }

  // Steps from each piece to the next, then an edge for every span of two or more
  // pieces that one covering register plus corrections can serve: its length must be a
  // power of two not above the alignment of its first vertex, and it must hold two or
  // three types (one sharing class plus uncacheable).
  void BuildEdges() {
    for (UINTN i = 0; i < static_cast<UINTN>(n_) * n_; ++i) weights_[i] = kNoEdge;
    for (UINT32 k = 0; k + 1 < n_; ++k) Weight(k, k + 1) = vertices_[k].type == default_ ? 0 : 1;

    for (UINT32 m = 0; m + 2 < n_; ++m) {
      const UINT64 alignment = Alignment(m);
      UINT32 types = 0;
      UINT32 perType[8] = {};
      for (UINT32 f = m + 1; f < n_; ++f) {
        const UINT32 t = vertices_[f - 1].type;
        types |= TypeBit(t);
        ++perType[t];
        const UINT64 length = SpanLength(m, f);
        if (length > alignment) break;
        const UINT32 kinds = TypeCount(types);
        if (f < m + 2 || kinds < 2 || kinds > 3 || !std::has_single_bit(length)) continue;
        if (Weight(m, f) != kNoEdge) continue;
        const UINT32 cover = CoverType(types);
        UINT64 cost = cover != default_ ? 1 : 0;
        if (kinds == 2) {
          cost += (f - m) - perType[cover];
        } else {
          cost += CorrectionSearch(m, f, cover);
        }
        Weight(m, f) = Cost(cost);
      }
    }
  }

  void Relax(UINT32 to, UINT64 cost, UINT32 from) {
    const UINT8 c = Cost(cost);
    if (c < vertices_[to].subDistance) {
      vertices_[to].subDistance = c;
      vertices_[to].subPrevious = static_cast<UINT16>(from);
    }
  }

  // Cheapest corrections inside a three-type span under a covering register of type
  // `cover`: pieces of the cover type need nothing, any other piece one register, and a
  // sub-span holding only the two other types one register of its own cover type plus
  // one per piece of the remaining type. Spans only grow forward, so the search is a
  // pass in vertex order. Leaves the path in subDistance/subPrevious.
  UINT8 CorrectionSearch(UINT32 m, UINT32 f, UINT32 cover) {
    for (UINT32 k = m; k <= f; ++k) vertices_[k].subDistance = kNoEdge;
    vertices_[m].subDistance = 0;
    for (UINT32 u = m; u < f; ++u) {
      const UINT8 here = vertices_[u].subDistance;
      if (here == kNoEdge) continue;
      Relax(u + 1, here + (vertices_[u].type == cover ? 0 : 1), u);
      const UINT64 alignment = Alignment(u);
      UINT32 types = 0;
      UINT32 perType[8] = {};
      for (UINT32 g = u + 1; g <= f; ++g) {
        const UINT32 t = vertices_[g - 1].type;
        if (t == cover) break;
        types |= TypeBit(t);
        ++perType[t];
        const UINT64 length = SpanLength(u, g);
        if (length > alignment) break;
        if (g < u + 2 || TypeCount(types) != 2 || !std::has_single_bit(length)) continue;
        const UINT32 inner = CoverType(types);
        Relax(g, static_cast<UINT64>(here) + 1 + (g - u) - perType[inner], u);
      }
    }
    return vertices_[f].subDistance;
  }

  // Dijkstra over the weight matrix with 8-bit distances; among equally cheap vertices
  // the lowest index is settled first, and a distance is only replaced by a cheaper one.
  void ShortestPath() {
    vertices_[0].distance = 0;
    for (;;) {
      UINT32 u = n_;
      for (UINT32 k = 0; k < n_; ++k) {
        if (vertices_[k].visited || vertices_[k].distance == kNoEdge) continue;
        if (u == n_ || vertices_[k].distance < vertices_[u].distance) u = k;
      }
      if (u == n_ || u == n_ - 1) return;
      vertices_[u].visited = 1;
      for (UINT32 t = u + 1; t < n_; ++t) {
        const UINT8 w = Weight(u, t);
        if (w == kNoEdge) continue;
        const UINT8 d = Cost(static_cast<UINT64>(vertices_[u].distance) + w);
        if (d < vertices_[t].distance) {
          vertices_[t].distance = d;
          vertices_[t].previous = static_cast<UINT16>(u);
        }
      }
    }
  }

  EFI_STATUS EmitPiece(UINT32 k) {
    return Emit(results_, vertices_[k].address, vertices_[k].length, vertices_[k].type);
  }

  // A covering register of the span's cover type (when that is not already the
  // underlying type) and one register per piece of another type.
  EFI_STATUS EmitCovered(UINT32 from, UINT32 to, UINT32 underlying) {
    UINT32 types = 0;
    for (UINT32 k = from; k < to; ++k) types |= TypeBit(vertices_[k].type);
    const UINT32 cover = CoverType(types);
    if (cover != underlying) {
      const EFI_STATUS status = Emit(results_, vertices_[from].address, SpanLength(from, to), cover);
      if (EfiError(status)) return status;
    }
    if (TypeCount(types) <= 2) {
      for (UINT32 k = from; k < to; ++k) {
        if (vertices_[k].type == cover) continue;
        const EFI_STATUS status = EmitPiece(k);
        if (EfiError(status)) return status;
      }
      return EFI_SUCCESS;
    }

    // Three types: replay the correction search and emit its path in address order.
    CorrectionSearch(from, to, cover);
    UINT32 firstHop = to;
    for (UINT32 cur = to; cur != from;) {
      const UINT32 prev = vertices_[cur].subPrevious;
      if (prev == from) {
        firstHop = cur;
      } else {
        vertices_[prev].next = static_cast<UINT16>(cur);  // inner vertices are off the main path
      }
      cur = prev;
    }
    for (UINT32 u = from, g = firstHop;;) {
      EFI_STATUS status = EFI_SUCCESS;
      if (g == u + 1) {
        if (vertices_[u].type != cover) status = EmitPiece(u);
      } else {
        status = EmitCovered(u, g, cover);
      }
      if (EfiError(status)) return status;
      if (g == to) return EFI_SUCCESS;
      u = g;
      g = vertices_[g].next;
    }
  }

  EFI_STATUS EmitPath() {
    for (UINT32 cur = n_ - 1; cur != 0;) {
      const UINT32 prev = vertices_[cur].previous;
      vertices_[prev].next = static_cast<UINT16>(cur);
      cur = prev;
    }
    for (UINT32 u = 0; u != n_ - 1;) {
      const UINT32 g = vertices_[u].next;
      EFI_STATUS status = EFI_SUCCESS;
      if (g == u + 1) {
        if (vertices_[u].type != default_) status = EmitPiece(u);
      } else {
        status = EmitCovered(u, g, default_);
      }
      if (EfiError(status)) return status;
      u = g;
    }
    return EFI_SUCCESS;
  }

  const MtrrRangeList& list_;
  const UINT32 default_;
  const UINT64 limit_;
  UINT8* const scratch_;
  const UINTN scratchSize_;
  MtrrResultList* const results_;
  MtrrScratchUse* const use_;
  UINT32 n_ = 0;
  Vertex* vertices_ = nullptr;
  UINT8* weights_ = nullptr;
};

}  // namespace

EFI_STATUS MtrrCheapestSet(const MtrrRangeList& list, UINT32 defaultType, UINT32 addressWidth, UINT8* scratch,
                           UINTN scratchSize, MtrrResultList* results, MtrrScratchUse* use) {
  if (results == nullptr || use == nullptr || list.entries == nullptr || list.count == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (addressWidth < 13 || addressWidth > 63) return EFI_INVALID_PARAMETER;
  if (scratch == nullptr ? scratchSize != 0 : reinterpret_cast<UINTN>(scratch) % alignof(Vertex) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT64 space = 1ULL << addressWidth;
  const UINT64 limit = space >> 1;
  if (list.entries[0].base != 0 || MtrrRangeEnd(list.entries[list.count - 1]) != space) {
    return EFI_INVALID_PARAMETER;
  }

  WindowSearch search(list, defaultType, limit, scratch, scratchSize, results, use);
  UINT64 x = 0;
  UINT32 index = 0;
  while (x < space) {
    // Greedy head: whole naturally aligned blocks of the current range.
    for (;;) {
      const MtrrRange& r = list.entries[index];
      const UINT64 size = x == 0 ? limit : LowBit(x);
      if (size > MtrrRangeEnd(r) - x) break;
      if (r.type != defaultType) {
        const EFI_STATUS status = Emit(results, x, size, r.type);
        if (EfiError(status)) return status;
      }
      x += size;
      if (x == space) return EFI_SUCCESS;
      if (x == MtrrRangeEnd(r)) ++index;
    }

    // The current range is not used up: solve the largest aligned window at x that
    // stays inside the run of ranges able to share covering registers.
    ShareClass run = ShareClass::kOpen;
    UINT64 runEnd = x;
    for (UINT32 j = index; j < list.count && JoinsRun(&run, list.entries[j].type); ++j) {
      runEnd = MtrrRangeEnd(list.entries[j]);
    }
    const UINT64 size = Min(x == 0 ? limit : LowBit(x), std::bit_floor(runEnd - x));
    const EFI_STATUS status = search.Solve(x, x + size, index);
    if (EfiError(status)) return status;
    x += size;
    while (index < list.count && MtrrRangeEnd(list.entries[index]) <= x) ++index;
  }
  return EFI_SUCCESS;
}
