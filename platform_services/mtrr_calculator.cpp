/*
 * Sets one physical address range to a memory type in an MTRR settings block. The part at or above
 * 1 MiB is solved over the effective map of the variable registers, and the part below goes into
 * the fixed registers. Both parts work on a copy that is stored only when both succeed. The
 * variable part lays the new range over the effective list, asks MtrrCheapestSet for a register
 * set, then places the results so that unchanged registers keep their slots.
 * MtrrSetRangeInSettings adds the choice of changing the live registers.
 */
#include "platform_services/mtrr_calculator.h"

#include "platform_services/mtrr_effective.h"
#include "platform_services/mtrr_fixed.h"
#include "platform_services/mtrr_range_list.h"
#include "platform_services/mtrr_registers.h"

namespace {

// Recomputes the variable registers of `work` so that [base, end) (at or above 1 MiB)
// has `type`. Leaves `work` untouched on error.
EFI_STATUS SetVariablePart(const MtrrCpuInfo& cpu, MtrrSettings* work, UINT64 base, UINT64 end, UINT32 type,
                           MtrrCalcReport* report) {
  MtrrRange storage[kMtrrCalculatorListCapacity];
  MtrrRangeList list;
  EFI_STATUS status = MtrrBuildEffectiveList(*work, cpu, storage, kMtrrCalculatorListCapacity, &list);
  if (EfiError(status)) return status;
  // The first MiB belongs to the fixed registers.
  status = MtrrRangeListLay(&list, 0, kMtrrFixedRangeEnd, MtrrUncacheable);
  if (EfiError(status) && status != EFI_ALREADY_STARTED) return status;
  status = MtrrRangeListLay(&list, base, end - base, type);
  if (status == EFI_ALREADY_STARTED) return EFI_SUCCESS;  // the variable registers already give this
  if (EfiError(status)) return status;

  // Room for VCNT results plus the [0, 1 MiB) register that is dropped below.
  MtrrRange found[kMtrrMaxVariable + 1];
  MtrrResultList results{found, cpu.variableCount + 1, 0};
  alignas(8) UINT8 scratch[kMtrrScratchSize];
  const UINT32 defaultType = static_cast<UINT32>(work->defaultType & kMtrrDefaultTypeMask);
  status = MtrrCheapestSet(list, defaultType, cpu.addressWidth, scratch, sizeof(scratch), &results, &report->scratch);
  if (EfiError(status)) return status;
  // Drops the one result covering exactly [0, 1 MiB), shifting later results down so their order
  // is kept.
  for (UINT32 i = 0; i < results.count; ++i) {
    if (found[i].base == 0 && found[i].length == kMtrrFixedRangeEnd) {
      for (UINT32 j = i + 1; j < results.count; ++j) found[j - 1] = found[j];
      --results.count;
      break;
    }
  }
  // Checked after the drop, so 10 registers allow 10 results besides the first-MiB one.
  if (results.count > cpu.variableCount) return EFI_OUT_OF_RESOURCES;

  // Keep every current register that equals a result where it is; clear the others;
  // put the remaining results into free slots in order.
  bool placed[kMtrrMaxVariable + 1] = {};
  bool occupied[kMtrrMaxVariable] = {};
  // For example, a valid register in slot 5 equal to result 0 marks placed[0] and occupied[5]. A
  // valid register that matches no result is cleared to {0, 0}.
  for (UINT32 i = 0; i < cpu.variableCount; ++i) {
    MtrrVariablePair& pair = work->variables[i];
    if ((pair.mask & kMtrrVariableValid) == 0) continue;
    MtrrRange current;
    if (!EfiError(MtrrDecodeVariable(pair, cpu, &current))) {
      for (UINT32 r = 0; r < results.count; ++r) {
        if (!placed[r] && found[r].base == current.base && found[r].length == current.length &&
            found[r].type == current.type) {
          placed[r] = true;
          occupied[i] = true;
          break;
        }
      }
    }
    if (!occupied[i]) pair = {0, 0};
  }
  UINT32 slot = 0;
  for (UINT32 r = 0; r < results.count; ++r) {
    if (placed[r]) continue;
    while (occupied[slot]) ++slot;
    work->variables[slot] = MtrrEncodeVariable(found[r], cpu);
    occupied[slot] = true;
  }
  report->variableChanged = true;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS MtrrSetRangeInBlock(const MtrrCpuInfo& cpu, MtrrSettings* settings, UINT64 base, UINT64 length,
                               MtrrMemoryType type, MtrrCalcReport* report) {
  if (!cpu.usable) return EFI_UNSUPPORTED;
  if (settings == nullptr || length == 0 || !MtrrIsValidType(type)) return EFI_INVALID_PARAMETER;
  // space is 2^width, so an end exactly at the top passes. For width 39, base 2^38 with length
  // 2^38 is accepted. Testing length > space - base avoids overflowing base + length.
  const UINT64 space = cpu.validBitsMask + 1;
  if (base >= space || length > space - base) return EFI_UNSUPPORTED;
  if (((base | length) & kMtrrPageMask) != 0) return EFI_UNSUPPORTED;
  const UINT64 end = base + length;

  MtrrCalcReport unused;
  if (report == nullptr) report = &unused;
  *report = {};

  MtrrSettings work = *settings;
  // A range crossing 1 MiB is split. For 0xF0000 + 0x110000, [1 MiB, 2 MiB) goes to the variable
  // part and [0xF0000, 1 MiB) to the fixed part.
  if (end > kMtrrFixedRangeEnd) {
    const UINT64 variableBase = base > kMtrrFixedRangeEnd ? base : kMtrrFixedRangeEnd;
    const EFI_STATUS status = SetVariablePart(cpu, &work, variableBase, end, type, report);
    if (EfiError(status)) return status;
  }
  if (base < kMtrrFixedRangeEnd) {
    const EFI_STATUS status =
        MtrrSetFixedRange(work.fixed, base, end < kMtrrFixedRangeEnd ? end : kMtrrFixedRangeEnd, type);
    if (EfiError(status)) return status;
  }
  // Set on every success, even when no register changed.
  work.defaultType |= kMtrrDefaultEnable | kMtrrDefaultFixedEnable;
  *settings = work;
  return EFI_SUCCESS;
}

EFI_STATUS MtrrSetRangeInSettings(MtrrSettings* settings, UINT64 base, UINT64 length, MtrrMemoryType type) {
  const MtrrCpuInfo cpu = MtrrQueryCpu();
  // With a block, only the block changes. With null, the current processor's registers are read,
  // computed on and written back.
  if (settings != nullptr) return MtrrSetRangeInBlock(cpu, settings, base, length, type, nullptr);
  if (!cpu.usable) return EFI_UNSUPPORTED;

  MtrrSettings current{};
  const EFI_STATUS read = MtrrReadAll(&current);
  if (EfiError(read)) return read;
  MtrrSettings updated = current;
  const EFI_STATUS status = MtrrSetRangeInBlock(cpu, &updated, base, length, type, nullptr);
  if (EfiError(status)) return status;
  // Gets both the old and new block, so only registers that differ need writing.
  MtrrWriteChanged(cpu, current, updated);
  return EFI_SUCCESS;
}
