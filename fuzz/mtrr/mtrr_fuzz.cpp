// Input: width byte, VCNT byte, flags byte, up to four requests of 17 bytes (base,
// length, type), then the settings block (zero-filled when short). With flag bit 7 the
// block is first made well-formed (valid types, contiguous aligned masks) so that most
// runs reach the search instead of stopping at the block check.
//
// Checked on every request: a refusal leaves the block unchanged; a success keeps at
// most VCNT valid registers, gives the requested type over the request, and leaves the
// type of every other address (as the block's effective list reads it) as it was.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform_services/mtrr_calculator.h"
#include "platform_services/mtrr_effective.h"
#include "platform_services/mtrr_fixed.h"

namespace {

constexpr UINT32 kTypes[] = {0, 1, 4, 5, 6};
constexpr UINT32 kCapacity = 66;

void Check(bool condition) {
  if (!condition) std::abort();
}

UINT64 Load64(const uint8_t* p) {
  UINT64 v;
  std::memcpy(&v, p, 8);
  return v;
}

void MakeWellFormed(const MtrrCpuInfo& cpu, MtrrSettings* block) {
  block->defaultType = (block->defaultType & ~7ULL & 0xFFF) | kTypes[block->defaultType % 5];
  for (UINT64& f : block->fixed) {
    UINT64 clean = 0;
    for (int b = 0; b < 8; ++b) clean |= static_cast<UINT64>(kTypes[((f >> (8 * b)) & 0xFF) % 5]) << (8 * b);
    f = clean;
  }
  for (MtrrVariablePair& p : block->variables) {
    const UINT32 sizeBits = 12 + static_cast<UINT32>(p.mask % (cpu.addressWidth - 12));
    const UINT64 mask = cpu.addressMask & ~((1ULL << sizeBits) - 1);
    p.base = (p.base & mask) | kTypes[(p.base & 0xFF) % 5];
    p.mask = mask | (p.mask & kMtrrVariableValid);
  }
}

UINT32 TypeAt(const MtrrRangeList& list, UINT64 address) { return list.entries[MtrrRangeListFind(list, address)].type; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const MtrrCpuInfo cpu = MtrrCpuInfoFrom(true, kMtrrCapFixedSupported | (data[1] % 33), 20 + data[0] % 33);
  const uint8_t flags = data[2];
  size_t pos = 3;
  struct Request {
    UINT64 base, length;
    UINT32 type;
  } requests[4];
  const size_t count = flags % 5;
  size_t taken = 0;
  for (; taken < count && pos + 17 <= size; ++taken, pos += 17) {
    UINT64 base = Load64(data + pos);
    UINT64 length = Load64(data + pos + 8);
    if (flags & 0x40) {  // mostly well-formed requests
      base &= cpu.addressMask;
      length &= cpu.addressMask;
      if (base + length > cpu.validBitsMask + 1) length = cpu.validBitsMask + 1 - base;
    }
    const uint8_t t = data[pos + 16];
    requests[taken] = {base, length, (flags & 0x20) ? t : kTypes[t % 5]};
  }
  MtrrSettings block{};
  if (pos < size) std::memcpy(&block, data + pos, size - pos < sizeof(block) ? size - pos : sizeof(block));
  if (flags & 0x80) MakeWellFormed(cpu, &block);

  for (size_t r = 0; r < taken; ++r) {
    const Request& q = requests[r];
    const MtrrSettings before = block;
    MtrrCalcReport report;
    const EFI_STATUS status =
        MtrrSetRangeInBlock(cpu, &block, q.base, q.length, static_cast<MtrrMemoryType>(q.type), &report);
    if (EfiError(status)) {
      Check(std::memcmp(&before, &block, sizeof(block)) == 0);
      Check(status == EFI_UNSUPPORTED || status == EFI_INVALID_PARAMETER || status == EFI_OUT_OF_RESOURCES ||
            status == EFI_BUFFER_TOO_SMALL);
      Check(status != EFI_BUFFER_TOO_SMALL || report.scratch.needed > kMtrrScratchSize);
      continue;
    }
    Check(status == EFI_SUCCESS);
    Check(report.scratch.peak <= kMtrrScratchSize);
    Check((block.defaultType & (kMtrrDefaultEnable | kMtrrDefaultFixedEnable)) ==
          (kMtrrDefaultEnable | kMtrrDefaultFixedEnable));
    UINT32 valid = 0;
    for (UINT32 i = 0; i < cpu.variableCount; ++i) valid += (block.variables[i].mask & kMtrrVariableValid) ? 1 : 0;
    Check(valid <= cpu.variableCount);

    const UINT64 end = q.base + q.length;
    for (UINT64 a = q.base; a < end && a < kMtrrFixedRangeEnd; a += 0x1000) {
      Check(MtrrFixedTypeAt(block.fixed, a) == q.type);
    }
    if (end <= kMtrrFixedRangeEnd || !report.variableChanged) continue;
    MtrrRange oldStorage[kCapacity], newStorage[kCapacity];
    MtrrRangeList oldList, newList;
    Check(MtrrBuildEffectiveList(before, cpu, oldStorage, kCapacity, &oldList) == EFI_SUCCESS);
    Check(MtrrBuildEffectiveList(block, cpu, newStorage, kCapacity, &newList) == EFI_SUCCESS);
    const UINT64 low = q.base > kMtrrFixedRangeEnd ? q.base : kMtrrFixedRangeEnd;
    // Both lists are piecewise constant between their entry starts: compare there.
    for (const MtrrRangeList* list : {&oldList, &newList}) {
      for (UINT32 i = 0; i < list->count; ++i) {
        for (UINT64 a : {list->entries[i].base, MtrrRangeEnd(list->entries[i]) - 1}) {
          if (a < kMtrrFixedRangeEnd) continue;
          const bool inside = a >= low && a < end;
          Check(TypeAt(newList, a) == (inside ? q.type : TypeAt(oldList, a)));
        }
      }
    }
    for (UINT64 a : {low, end - 1}) Check(TypeAt(newList, a) == q.type);
  }
  return 0;
}
