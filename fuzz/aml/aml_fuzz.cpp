// Fuzzes the AML core over arbitrary AML in a table: the whole tree of child
// enumeration, every option of every object, and path searches from the table and from
// objects with a fuzzed path. Every object, option and answer must lie inside the
// table, and every search must release its tree.
//
// Input: a table ("DSDT"/"SSDT" whose Length fits the input) followed by path text, or
// else one length byte n, n bytes of path text and the AML body, which gets a header.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "acpi_table_manager/aml/aml_children.h"
#include "acpi_table_manager/aml/aml_path_tree.h"
#include "sim/image_cmd/pool_boot_services.h"

namespace {

constexpr std::size_t kHeaderSize = 36;
constexpr std::size_t kMaxObjects = 20000;  // bounds the time of one input
constexpr std::size_t kMaxSearchObjects = 16;

struct Range {
  const UINT8* begin;
  const UINT8* end;
  bool Holds(const UINT8* p, UINTN size) const { return p >= begin && p <= end && size <= UINTN(end - p); }
};

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

void CheckOptions(const AmlObject& object) {
  const Range inside{object.start, object.start + object.size};
  for (UINTN index = 0; index <= object.row->operandCount + 1; ++index) {
    AmlOption option{EFI_ACPI_DATA_TYPE_NONE, nullptr, 0};
    if (EfiError(AmlObjectOption(object, index, &option)) || option.type == EFI_ACPI_DATA_TYPE_NONE) continue;
    Check(index <= object.row->operandCount);
    Check(inside.Holds(option.data, option.size));
  }
  if ((object.row->attributes & kAmlHasChildObj) != 0) {
    const UINT8* body = nullptr;
    if (!EfiError(AmlBodyStart(object, &body))) Check(inside.Holds(body, 0));
  }
}

void CheckFound(const AmlPathResult& result, const Range& range) {
  if (result.object.start == nullptr) return;
  Check(result.object.row != nullptr && (result.object.row->attributes & kAmlInNamespace) != 0);
  Check(range.Holds(result.object.start, result.object.size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ScopedPoolBootServices* pool = new ScopedPoolBootServices();

  std::vector<UINT8> table;
  std::string path;
  UINT32 length = 0;
  if (size >= kHeaderSize) std::memcpy(&length, data + 4, 4);
  if (size >= kHeaderSize && (!std::memcmp(data, "DSDT", 4) || !std::memcmp(data, "SSDT", 4)) &&
      length >= kHeaderSize && length <= size) {
    table.assign(data, data + length);
    path.assign(reinterpret_cast<const char*>(data) + length, size - length);
  } else {
    const std::size_t n = size == 0 ? 0 : data[0] % 64;
    const std::size_t pathEnd = n + 1 < size ? n + 1 : size;
    if (size > 0) path.assign(reinterpret_cast<const char*>(data) + 1, pathEnd - 1);
    table.assign(kHeaderSize, 0);
    std::memcpy(table.data(), "DSDT", 4);
    table.insert(table.end(), data + pathEnd, data + size);
  }
  path = path.substr(0, path.find('\0'));  // the text the caller's 0 ends

  // An exact-size copy so that any read past the table is caught.
  const std::size_t bodySize = table.size() - kHeaderSize;
  std::vector<UINT8> bodyCopy(table.begin() + kHeaderSize, table.end());
  UINT8 none = 0;
  const UINT8* body = bodySize == 0 ? &none : bodyCopy.data();
  const Range whole{body, body + bodySize};

  // The whole tree, depth first, as GetChild walks it.
  struct Frame {
    AmlObject parent;  // start null: the table
    AmlObject current;
    bool started;
  };
  std::vector<Frame> stack{{{nullptr, 0, nullptr}, {nullptr, 0, nullptr}, false}};
  std::vector<AmlObject> searchFrom;
  std::size_t objects = 0;
  while (!stack.empty() && objects < kMaxObjects) {
    Frame& f = stack.back();
    AmlObject next{};
    const AmlObject* current = f.started ? &f.current : nullptr;
    const EFI_STATUS s = f.parent.start == nullptr ? AmlTableNextChild(body, bodySize, current, &next)
                                                   : AmlObjectNextChild(f.parent, current, &next);
    if (EfiError(s) || next.start == nullptr) {
      stack.pop_back();
      continue;
    }
    ++objects;
    const Range parentRange = f.parent.start == nullptr ? whole : Range{f.parent.start, f.parent.start + f.parent.size};
    Check(next.size > 0 && parentRange.Holds(next.start, next.size));
    Check(!f.started || next.start > f.current.start);  // enumeration moves forward
    f.current = next;
    f.started = true;
    CheckOptions(next);
    if ((next.row->attributes & kAmlInNamespace) != 0 && searchFrom.size() < kMaxSearchObjects)
      searchFrom.push_back(next);
    stack.push_back({next, {nullptr, 0, nullptr}, false});
  }

  AmlPathResult result{};
  for (const char* p : {path.c_str(), "\\", "_SB_.PCI0"}) {
    if (!EfiError(AmlFindPathInTable(body, bodySize, p, &result))) CheckFound(result, whole);
    for (const AmlObject& start : searchFrom)
      if (!EfiError(AmlFindPathInObject(start, p, &result)))
        CheckFound(result, Range{start.start, start.start + start.size});
  }
  Check(pool->OutstandingBlocks() == 0);
  return 0;
}
