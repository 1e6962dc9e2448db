/*
 * Converts between variable register pairs and ranges, and builds the effective map.
 * MtrrBuildEffectiveList starts with one default-type range over the whole space and decodes every
 * valid pair. It then lays the ranges in rising precedence, so the last range laid over an address
 * decides its type.
 */
#include "platform_services/mtrr_effective.h"

EFI_STATUS MtrrDecodeVariable(const MtrrVariablePair& pair, const MtrrCpuInfo& cpu, MtrrRange* range) {
  const UINT64 type = pair.base & kMtrrVariableTypeMask;
  if (!MtrrIsValidType(type)) return EFI_INVALID_PARAMETER;
  const UINT64 mask = pair.mask & cpu.addressMask;
  // Example: width 36 and mask 0xFFF000000 give span 0xFFFFFF; span+1 shares no bit with span, so
  // the pair covers 16 MiB, while a mask with a hole fails this test.
  const UINT64 span = ~mask & cpu.validBitsMask;  // 2^k - 1 for a contiguous mask
  if ((span & (span + 1)) != 0) return EFI_UNSUPPORTED;
  range->base = pair.base & mask;
  range->length = span + 1;
  range->type = static_cast<UINT32>(type);
  return EFI_SUCCESS;
}

MtrrVariablePair MtrrEncodeVariable(const MtrrRange& range, const MtrrCpuInfo& cpu) {
  // 0 - length sets every bit from log2(length) upward, so the mask keeps just the address bits
  // above the range size.
  return {(range.base & cpu.addressMask) | range.type, (cpu.addressMask & (0 - range.length)) | kMtrrVariableValid};
}

EFI_STATUS MtrrBuildEffectiveList(const MtrrSettings& settings, const MtrrCpuInfo& cpu, MtrrRange* storage,
                                  UINT32 capacity, MtrrRangeList* list) {
  const UINT64 defaultType = settings.defaultType & kMtrrDefaultTypeMask;
  if (!MtrrIsValidType(defaultType)) return EFI_INVALID_PARAMETER;
  EFI_STATUS status =
      MtrrRangeListInit(list, storage, capacity, cpu.validBitsMask + 1, static_cast<UINT32>(defaultType));
  if (EfiError(status)) return status;

  // Decode every valid pair first so that a bad one fails before anything is laid.
  MtrrRange ranges[kMtrrMaxVariable];
  bool valid[kMtrrMaxVariable] = {};
  for (UINT32 i = 0; i < cpu.variableCount; ++i) {
    if ((settings.variables[i].mask & kMtrrVariableValid) == 0) continue;
    status = MtrrDecodeVariable(settings.variables[i], cpu, &ranges[i]);
    if (EfiError(status)) return status;
    valid[i] = true;
  }

  // Later rounds win: uncacheable over everything, any other type over write-back.
  for (int round = 0; round < 3; ++round) {
    for (UINT32 i = 0; i < cpu.variableCount; ++i) {
      if (!valid[i]) continue;
      const UINT32 type = ranges[i].type;
      const int typeRound = type == MtrrWriteBack ? 0 : (type == MtrrUncacheable ? 2 : 1);
      if (typeRound != round) continue;
      status = MtrrRangeListLay(list, ranges[i].base, ranges[i].length, type);
      // EFI_ALREADY_STARTED from a lay does not stop the loop.
      if (EfiError(status) && status != EFI_ALREADY_STARTED) return status;
    }
  }
  return EFI_SUCCESS;
}
