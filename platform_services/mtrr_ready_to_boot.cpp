/*
 * Reprograms the boot processor's memory-type range registers at ready-to-boot and copies them to
 * the other processors. The compute step reads every register, retypes the variable pair at the
 * flash base and the one at the graphics aperture BAR, and builds an effective range list from the
 * result. ApplyList lays that list into a zeroed block with a write-back default, and the compute
 * step retries with the old default when the pairs run out. ApplyList also marks the large
 * aperture uncached and stretches write-back toward the top of upper usable memory. The handler
 * computes into the shared block, rereads the written registers into it and hands it to every
 * other processor.
 */
#include "platform_services/mtrr_ready_to_boot.h"

#include "platform_services/mtrr_calculator.h"
#include "platform_services/mtrr_effective.h"
#include "platform_services/mtrr_registers.h"
#include "support/frame/driver_frame.h"
#include "support/hw/hw.h"
#include "support/lib/lookup.h"
#include "support/lib/mem.h"
#include "support/lib/pci.h"
#include "support/lib/startup_ledger.h"
#include "support/uefi/mp_services.h"

namespace {

constexpr UINT64 k4GiB = 0x100000000ULL;
constexpr UINTN kTouudLow = 0xC00000A8;
constexpr UINTN kTouudHigh = 0xC00000AC;
constexpr UINT64 kTouudMask = 0x7FFFF00000ULL;
constexpr UINTN kIgdVendorId = 0xC0010000;
constexpr UINT64 kIgdApertureBar = 0x10018;  // configuration address of 0:2.0 offset 0x18
constexpr UINT64 kApertureHighBase = 0x4000000000ULL;
constexpr UINT64 kApertureHighLength = 0x4000000000ULL;
constexpr UINT32 kListCapacity = 32;

struct RetypeRule {
  UINT64 base;
  UINT64 length;  // 0: taken from the matching variable pair
  UINT32 from;
  UINT32 to;
  bool active;
};

// Smallest power of two at least `v`; for example, 18 GiB gives 32 GiB. Above 2^63 the shift wraps
// to 0, which is returned, and the caller's loop then runs no times.
UINT64 RoundUpPowerOfTwo(UINT64 v) {
  UINT64 p = 1;
  while (p < v && p != 0) p <<= 1;
  return p;
}

// The ranges of `list` laid into `block`, the aperture window above 256 GiB when its HOB
// asks for it, then write-back up to the top of upper usable memory.
EFI_STATUS ApplyList(const MtrrRangeList& list, MtrrSettings* block, UINT64 touud) {
  // Ends as the last write-back entry of the list, or the first entry when the list has none.
  const MtrrRange* wb = nullptr;
  for (UINT32 i = 0; i < list.count; ++i) {
    const MtrrRange& r = list.entries[i];
    const EFI_STATUS status = MtrrSetRangeInSettings(block, r.base, r.length, static_cast<MtrrMemoryType>(r.type));
    if (EfiError(status)) return status;
    if (r.type == MtrrWriteBack) wb = &r;
  }
  if (wb == nullptr) wb = &list.entries[0];
  if (ApertureHobAsksLarge()) {
    const EFI_STATUS status = MtrrSetRangeInSettings(block, kApertureHighBase, kApertureHighLength, MtrrUncacheable);
    if (EfiError(status)) return status;
  }
  const UINT64 wbEnd = MtrrRangeEnd(*wb);
  if (touud <= wbEnd) return EFI_SUCCESS;
  // Write-back grows from the later of 4 GiB and that entry's base. Example: with write-back
  // ending at 16 GiB and the top at 18 GiB, [4 GiB, 32 GiB) is tried; halving to 16 GiB no longer
  // passes wbEnd, so that is the only try.
  const UINT64 start = wb->base > k4GiB ? wb->base : k4GiB;
  // Failures of this step are not reported: each smaller end is tried in turn.
  for (UINT64 e = RoundUpPowerOfTwo(touud); e > wbEnd && e > start; e >>= 1)
    if (!EfiError(MtrrSetRangeInSettings(block, start, e - start, MtrrWriteBack))) break;
  return EFI_SUCCESS;
}

// The block the boot processor's registers are copied from; the other processors read it.
MtrrSettings gBootProcessorSettings;

// Runs on each other processor with the shared block; its status is dropped.
void EFIAPI WriteAllOnThisProcessor(void* settings) { (void)MtrrWriteAll(static_cast<const MtrrSettings*>(settings)); }

}  // namespace

bool ApertureHobAsksLarge() {
  const HobPayload hob = HobGuidPayload(kApertureConfigHobGuid);
  return hob.size >= 1 && hob.data[0] == 1;
}

// Two 32-bit reads are joined as high:low and then masked; the tests' 0x4_8000_0001 gives 18 GiB.
UINT64 MtrrTopOfUpperUsableMemory() {
  const UINT64 low = hw::MmioRead32(kTouudLow);
  const UINT64 high = hw::MmioRead32(kTouudHigh);
  return ((high << 32) | low) & kTouudMask;
}

UINT32 MtrrTypeAt(const MtrrSettings& settings, const MtrrCpuInfo& cpu, UINT64 address) {
  if ((settings.defaultType & kMtrrDefaultEnable) == 0) return MtrrUncacheable;
  if (address < kMtrrFixedRangeEnd && (settings.defaultType & kMtrrDefaultFixedEnable) != 0 && cpu.fixedSupported) {
    for (UINT32 i = 0; i < kMtrrFixedRegisterCount; ++i) {
      const MtrrFixedRegion& f = kMtrrFixedRegions[i];
      // Each fixed register holds eight one-byte types, one per unit. The byte index is (address -
      // start) / unit, so start + 3 units reads bits 24 to 31.
      if (address >= f.start && address < f.start + 8ULL * f.unit)
        return static_cast<UINT32>((settings.fixed[i] >> (8 * ((address - f.start) / f.unit))) & 0xFF);
    }
  }
  bool found = false;
  UINT32 type = 0;
  for (UINT32 i = 0; i < cpu.variableCount; ++i) {
    const MtrrVariablePair& p = settings.variables[i];
    if ((p.mask & kMtrrVariableValid) == 0) continue;
    // Only the address bits the processor implements take part in the match.
    const UINT64 mask = p.mask & cpu.addressMask;
    if ((address & mask) != (p.base & mask)) continue;
    const UINT32 t = static_cast<UINT32>(p.base & kMtrrVariableTypeMask);
    if (!found) {
      type = t;
      found = true;
    } else if (type == MtrrUncacheable || t == MtrrUncacheable) {
      type = MtrrUncacheable;
    } else if ((type == MtrrWriteThrough && t == MtrrWriteBack) || (type == MtrrWriteBack && t == MtrrWriteThrough)) {
      type = MtrrWriteThrough;
    } else {
      type = t;
    }
  }
  return found ? type : static_cast<UINT32>(settings.defaultType & kMtrrDefaultTypeMask);
}

EFI_STATUS MtrrReadyToBootCompute(MtrrSettings* settings) {
  const MtrrCpuInfo cpu = MtrrQueryCpu();
  if (!cpu.usable) return EFI_UNSUPPORTED;
  // Zeroed first so that any field the read does not fill stays zero.
  MemZero(settings, sizeof(*settings));
  EFI_STATUS status = MtrrReadAll(settings);
  if (EfiError(status)) return status;
  // The live registers decide which pair a rule matches; the settings block is what changes.
  MtrrSettings live;
  MemMove(&live, settings, sizeof(live));

  RetypeRule rules[2] = {
      {0xFF000000, 0x01000000, MtrrWriteProtected, MtrrUncacheable, true},
      {0, 0, MtrrWriteCombining, MtrrUncacheable, hw::MmioRead16(kIgdVendorId) != 0xFFFF},
  };
  // A vendor ID of 0xFFFF means no device answers at 0:2.0, so the aperture rule stays off and its
  // BAR is never read.
  if (rules[1].active) {
    UINT64 bar = 0;
    PciExpressConfigRead(kIgdApertureBar, sizeof(bar), &bar);
    rules[1].base = bar & cpu.addressMask;
  }
  for (UINT32 i = 0; i < cpu.variableCount; ++i) {
    // The pair's base with the bits under kMtrrPageMask cleared, limited to the valid address
    // bits.
    const UINT64 base = settings->variables[i].base & ~kMtrrPageMask & cpu.validBitsMask;
    const UINT32 effective = MtrrTypeAt(live, cpu, base);
    for (RetypeRule& rule : rules) {
      if (!rule.active || rule.base != base || rule.from != effective) continue;
      // Without a fixed length, the size comes from the pair's mask: negating its address bits and
      // trimming the result to cpu.addressMask gives the length of the block the pair covers.
      const UINT64 length =
          rule.length != 0 ? rule.length : (0 - (settings->variables[i].mask & ~kMtrrPageMask)) & cpu.addressMask;
      (void)MtrrSetRangeInSettings(settings, base, length, static_cast<MtrrMemoryType>(rule.to));
      rule.active = false;  // a rule acts once, whatever the calculator answered
    }
  }

  MtrrRange storage[kListCapacity];
  MtrrRangeList list{};
  // The list reflects the retyped settings, not the live registers.
  status = MtrrBuildEffectiveList(*settings, cpu, storage, kListCapacity, &list);
  if (EfiError(status)) return status;
  const UINT64 touud = MtrrTopOfUpperUsableMemory();

  MtrrSettings fresh;
  MemZero(&fresh, sizeof(fresh));
  // The old default with bits 0xF9 cleared and write-back or-ed in; the tests expect 0xC06 on the
  // default board.
  fresh.defaultType = (settings->defaultType & ~0xF9ULL) | MtrrWriteBack;
  status = ApplyList(list, &fresh, touud);
  if (status == EFI_OUT_OF_RESOURCES) {
    // Too many exceptions to a write-back default: keep the old default type.
    MemZero(&fresh, sizeof(fresh));
    // The block was zeroed again above, so no pairs from the failed attempt remain; only the
    // default type differs in the retry.
    fresh.defaultType = settings->defaultType;
    status = ApplyList(list, &fresh, touud);
  }
  if (EfiError(status)) return status;
  // Only the variable pairs and the default type are replaced; the fixed registers are written
  // back as they were read.
  MemMove(settings->variables, fresh.variables, sizeof(fresh.variables));
  settings->defaultType = fresh.defaultType;
  return MtrrWriteAll(settings);
}

void EFIAPI MtrrReadyToBootHandler(EFI_EVENT event, void*) {
  MtrrSettings& settings = gBootProcessorSettings;
  if (EfiError(MtrrReadyToBootCompute(&settings))) return;  // stays armed for the next signal
  EFI_MP_SERVICES_PROTOCOL* mp = nullptr;
  if (!EfiError(gBS->LocateProtocol(&kMpServicesProtocolGuid, nullptr, reinterpret_cast<void**>(&mp))) &&
      mp != nullptr) {
    // Rereads so the other processors receive exactly what the boot processor's registers now
    // hold; if the read fails, they are not touched. With no event the MP call blocks, kFalse runs
    // the processors together, and a timeout of 0 sets no time limit, so the shared block stays
    // valid while they copy it.
    if (!EfiError(MtrrReadAll(&settings)))
      (void)mp->StartupAllAPs(mp, WriteAllOnThisProcessor, kFalse, nullptr, 0, &settings, nullptr);
  }
  LedgerEventClose(event);  // status not examined
}
