// FindPath for a deep leaf device of a generated DSDT of about 1 MiB and 10,000 named
// objects, against one pass that only decodes every object's full size with the same
// decoders (the irreducible parse); GetChild enumeration of the whole table per object;
// and FindPath for the deepest device of the largest real DSDT in the shared corpus.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "acpi_table_manager/aml/aml_builder.h"
#include "acpi_table_manager/aml/aml_children.h"
#include "acpi_table_manager/aml/aml_path_tree.h"
#include "acpi_table_manager/aml/aml_test_files.h"
#include "sim/image_cmd/pool_boot_services.h"

namespace {

using namespace amltest;

// Four-character name segment: the lead letter and a three-digit number, for example Seg('P', 15)
// gives "P015"; the buffer of 5 leaves room for the terminator.
std::string Seg(char lead, int n) {
  char s[5];
  std::snprintf(s, sizeof s, "%c%03d", lead, n);
  return s;
}

// Scope (\_SB) { 16 x Device (Pnnn) { 8 x Device (Rnnn) { 12 x Device (Dnnn) } } } with
// names, methods with bodies, regions and fields at every level.
struct Generated {
  Bytes table;
  std::string deepLeaf;
  // Tally kept by Generate: 6 per leaf, 4 per root and 3 per port, so 16*8*12*6 + 16*8*4 + 16*3 =
  // 9776 in total. It is reported as a counter and is not re-derived by parsing.
  std::size_t named = 0;
};

Generated Generate() {
  Generated g;
  const Bytes staMethod =
      Method("_STA", 0, Cat({If({0x93, 0x68, 0x01}, {0xA4, 0x0A, 0x0F}), {0xA4, 0x00}}));  // If (Arg0 == 1) ...
  Bytes dsmBody;
  for (int i = 0; i < 30; ++i)  // Store (Add (Arg0, i), Local0) and a buffer field per round
    dsmBody = Cat({dsmBody,
                   {0x70, 0x72, 0x68, 0x0A, static_cast<std::uint8_t>(i), 0x00, 0x60},
                   {0x8A, 0x60, 0x0A, static_cast<std::uint8_t>(4 * i)},
                   NameString(Seg('F', i))});
  Bytes ports;
  for (int p = 0; p < 16; ++p) {
    Bytes roots;
    for (int r = 0; r < 8; ++r) {
      Bytes leaves;
      for (int d = 0; d < 12; ++d) {
        leaves = Cat({leaves, Device(Seg('D', d), Cat({Name("_ADR", DWord(d << 16)), Name("_UID", Byte(d)), staMethod,
                                                       Method("_DSM", 4, dsmBody),
                                                       Name("BUF0", Buffer(Word(160), Bytes(160, 0x5A)))}))});
        g.named += 6;
      }
      // Each root's region gets its own base: r = 7 gives 0xFE000700, with a length of 0x100.
      const Bytes region = Cat({{0x5B, 0x80}, NameString("REG0"), {0x00}, DWord(0xFE000000 + r * 0x100), Word(0x100)});
      const Bytes field =
          Pkg({0x5B, 0x81}, Cat({NameString("REG0"), {0x03}, NameString("FLD0"), {0x20}, NameString("FLD1"), {0x20}}));
      roots =
          Cat({roots, Device(Seg('R', r), Cat({Name("_ADR", DWord(0x1C0000 + r)), region, field, staMethod, leaves}))});
      g.named += 4;
    }
    ports = Cat({ports, Device(Seg('P', p), Cat({Name("_HID", DWord(0x080AD041)), Name("_UID", Byte(p)), roots}))});
    g.named += 3;
  }
  g.table = Table("DSDT", Scope("\\_SB", ports));
  // "\_SB.P015.R007.D011", the last leaf of the last root of the last port, so it is the last
  // device in table order.
  g.deepLeaf = "\\_SB." + Seg('P', 15) + "." + Seg('R', 7) + "." + Seg('D', 11);
  return g;
}

const Generated& Dsdt() {
  // Built once, on first use, and shared by every benchmark; each benchmark touches it before its
  // timed loop, so generation is never timed.
  static const Generated g = Generate();
  return g;
}

// One pass decoding every object's full size, entering every body.
std::size_t DecodeAll(const UINT8* body, std::size_t size) {
  // An explicit stack of byte ranges instead of recursion; each range is a run of consecutive
  // objects.
  std::vector<std::pair<const UINT8*, const UINT8*>> ranges{{body, body + size}};
  std::size_t objects = 0;
  while (!ranges.empty()) {
    auto [cursor, end] = ranges.back();
    ranges.pop_back();
    for (;;) {
      AmlObject o{};
      // A decode error or the end of a range (start == nullptr) ends only the current range, so a
      // malformed tail is skipped silently.
      if (EfiError(AmlNextObject(cursor, end, &o)) || o.start == nullptr) break;
      ++objects;
      const UINT8* inner = nullptr;
      // Only objects whose opcode row marks child objects are entered; their body runs from the
      // decoded body start to the object's end.
      if ((o.row->attributes & kAmlHasChildObj) != 0 && !EfiError(AmlBodyStart(o, &inner)))
        ranges.push_back({inner, o.start + o.size});
      cursor = o.start + o.size;
    }
  }
  return objects;
}

// Every object GetChild yields, operands included.
std::size_t EnumerateAll(const UINT8* body, std::size_t size) {
  struct Frame {
    AmlObject parent;
    AmlObject current;
    bool started;
  };
  // A null parent marks the table body itself; current and started let the next call resume after
  // the last child the frame yielded.
  std::vector<Frame> stack{{{nullptr, 0, nullptr}, {}, false}};
  std::size_t objects = 0;
  while (!stack.empty()) {
    // f is only used before the push_back below, which can reallocate the vector and invalidate
    // the reference.
    Frame& f = stack.back();
    AmlObject next{};
    const AmlObject* current = f.started ? &f.current : nullptr;
    const EFI_STATUS s = f.parent.start == nullptr ? AmlTableNextChild(body, size, current, &next)
                                                   : AmlObjectNextChild(f.parent, current, &next);
    if (EfiError(s) || next.start == nullptr) {
      stack.pop_back();
      continue;
    }
    ++objects;
    f.current = next;
    f.started = true;
    // The new child's frame goes on top, so its children are enumerated depth first before the
    // parent's next sibling.
    stack.push_back({next, {}, false});
  }
  return objects;
}

void BM_IrreducibleParse(benchmark::State& state) {
  const Bytes& t = Dsdt().table;
  std::size_t objects = 0;
  for (auto _ : state) benchmark::DoNotOptimize(objects = DecodeAll(t.data() + kHeaderSize, t.size() - kHeaderSize));
  state.counters["objects"] = static_cast<double>(objects);
  state.counters["named"] = static_cast<double>(Dsdt().named);
  state.counters["bytes"] = static_cast<double>(t.size());
  // The bytes counted include the header, although only the body is decoded.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}

void BM_FindPathDeepLeaf(benchmark::State& state) {
  ScopedPoolBootServices pool;
  const Bytes& t = Dsdt().table;
  for (auto _ : state) {
    AmlPathResult r{};
    // A failed search or an empty result stops the benchmark with an error, so a miss is never
    // timed as a hit.
    if (EfiError(AmlFindPathInTable(t.data() + kHeaderSize, t.size() - kHeaderSize, Dsdt().deepLeaf.c_str(), &r)) ||
        r.object.start == nullptr) {
      state.SkipWithError("the deep leaf was not found");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}

void BM_EnumeratePerObject(benchmark::State& state) {
  const Bytes& t = Dsdt().table;
  std::size_t objects = 0;
  // Every iteration walks the same table, so the count from the last iteration stands for all of
  // them.
  for (auto _ : state) objects = EnumerateAll(t.data() + kHeaderSize, t.size() - kHeaderSize);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * objects));
  state.counters["objects"] = static_cast<double>(objects);
}

// The largest real DSDT of the corpus and the ASL path of its deepest device (the last
// one of that depth in table order), found through the path tree itself.
struct RealDsdt {
  Bytes table;
  std::string path;
};

// Walks up to the root and prepends each 4-byte name; the root, which has no parent, adds nothing,
// so a chain A, B, C below the root gives "\A.B.C".
std::string NodePath(const PathNode* node) {
  std::string path;
  for (; node != nullptr && node->parent != nullptr; node = node->parent)
    path = std::string(reinterpret_cast<const char*>(node->name), 4) + (path.empty() ? "" : ".") + path;
  return "\\" + path;
}

void Deepest(const PathNode* node, int depth, int* best, std::string* path) {
  for (const PathNode* c = node->firstChild; c != nullptr; c = c->nextSibling) {
    // The >= lets a later device at the same depth replace an earlier one; since best starts at 0,
    // the first device seen is always taken.
    if (c->encoding != nullptr && std::string(AmlOpcodeName(c->encoding)) == "DeviceOp" && depth + 1 >= *best) {
      *best = depth + 1;
      *path = NodePath(c);
    }
    // Recurses into every child, not only devices, so a device nested inside another kind of
    // object counts at its full depth.
    Deepest(c, depth + 1, best, path);
  }
}

const RealDsdt& LargestRealDsdt() {
  static const RealDsdt real = [] {
    RealDsdt r;
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path largest;
    // With an error code, a missing corpus folder yields an empty iteration instead of an
    // exception, and largest stays empty.
    for (const auto& e :
         fs::recursive_directory_iterator(fs::path(FW_SOURCE_DIR) / ".." / "shared" / "corpora" / "acpi-real", ec))
      if (e.path().filename() == "DSDT.dat" && (largest.empty() || e.file_size() > fs::file_size(largest)))
        largest = e.path();
    // An empty path makes BM_FindPathRealDsdt skip with an error.
    if (largest.empty()) return r;
    r.table = ReadBinary(largest.string());
    ScopedPoolBootServices pool;
    const UINT8* body = r.table.data() + kHeaderSize;
    const UINT8* end = body + (r.table.size() - kHeaderSize);
    int best = 0;
    // Each top-level object gets its own path tree, but best carries across them, so the depths
    // compare over the whole table and later trees win ties.
    for (const UINT8* cursor = body;;) {
      AmlObject child{};
      if (EfiError(AmlNextObject(cursor, end, &child)) || child.start == nullptr) break;
      PathNode* root = PathTreeRootCreate(child.row);
      if (!EfiError(PathTreeBuild(child, root, root))) Deepest(root, 0, &best, &r.path);
      // Freed whether or not the build succeeded.
      PathTreeFree(root);
      cursor = child.start + child.size;
    }
    return r;
  }();
  return real;
}

void BM_FindPathRealDsdt(benchmark::State& state) {
  const RealDsdt& real = LargestRealDsdt();
  if (real.path.empty()) {
    state.SkipWithError("no DSDT in the shared corpus");
    return;
  }
  ScopedPoolBootServices pool;
  state.SetLabel(real.path + " in " + std::to_string(real.table.size()) + " bytes");
  for (auto _ : state) {
    AmlPathResult r{};
    if (EfiError(AmlFindPathInTable(real.table.data() + kHeaderSize, real.table.size() - kHeaderSize, real.path.c_str(),
                                    &r)) ||
        r.object.start == nullptr) {
      state.SkipWithError("the device was not found");
      break;
    }
  }
}

BENCHMARK(BM_IrreducibleParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindPathDeepLeaf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnumeratePerObject)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindPathRealDsdt)->Unit(benchmark::kMillisecond);

}  // namespace
