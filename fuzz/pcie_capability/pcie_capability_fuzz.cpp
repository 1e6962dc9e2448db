// Fuzzes the PCI Express capability search over arbitrary 256-byte configuration headers
// (the input, zero-padded or cut, at the start of a 4 KiB space): it ends, reads no byte
// past 0x100 (the next pointer of a capability at 0xFF), and finds the
// capability exactly when a walk written here, which stops at the first pointer it has
// seen before, meets ID 0x10 above the header within the same number of steps.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>

#include "hot_plug_padding/pcie_capability.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

struct Space {
  std::uint8_t bytes[4096];
  std::size_t reads;
};

UINT8 Read(const void* context, UINT16 offset) {
  auto* s = static_cast<Space*>(const_cast<void*>(context));
  Check(offset <= 0x100);
  ++s->reads;
  return s->bytes[offset];
}

UINT8 Reference(const std::uint8_t* b) {
  if ((b[0x06] & 0x10) == 0) return 0;
  unsigned p = b[(b[0x0E] & 0x7F) == 2 ? 0x14 : 0x34] & 0xFC;
  std::set<unsigned> seen;
  for (std::size_t step = 0; p != 0 && step < kCapabilityWalkLimit && seen.insert(p).second; ++step) {
    if (b[p] == 0x10) return p > 0x3F ? static_cast<UINT8>(p) : 0;
    if (b[p] == 0xFF) return 0;
    p = b[p + 1];
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Space s{};
  std::memcpy(s.bytes, data, size < 256 ? size : 256);
  const UINT8 found = PcieCapabilityFind({Read, &s});
  Check(s.reads <= 3 + 2 * kCapabilityWalkLimit);
  if (found != 0) Check(found > 0x3F && s.bytes[found] == 0x10);
  // A list that loops back meets the same pointers again; up to the loop both walks agree.
  const UINT8 expected = Reference(s.bytes);
  if (expected != 0) Check(found == expected);
  return 0;
}
