/*
 * Reads and writes the processor's memory-type range registers, bracketing every write with a
 * save-and-disable sequence and its matching restore. MtrrWriteBegin stores the flags and CR4 in
 * an MtrrWriteContext that MtrrWriteEnd later restores, so each range write must come between
 * these two calls on the same context. MtrrReadAll and MtrrWriteAll first ask MtrrQueryCpu how
 * many variable pairs exist and whether the registers are usable. MtrrWriteChanged compares two
 * settings blocks and runs the protocol only when they differ, writing just the registers that
 * changed.
 */
#include "platform_services/mtrr_registers.h"

#include "support/hw/hw.h"
#include "support/lib/cpu_control.h"
#include "support/lib/mem.h"

namespace {

// Cleared in CR4 for the whole write so that, together with the CR3 reloads, no global translation
// survives across the change; the saved CR4 brings it back.
constexpr UINTN kCr4GlobalPages = 1ULL << 7;  // PGE

// Touches only the first cpu.variableCount pairs, so pairs beyond that keep whatever the caller
// had in the block.
void ReadInto(const MtrrCpuInfo& cpu, MtrrSettings* settings) {
  for (UINT32 k = 0; k < kMtrrFixedRegisterCount; ++k) settings->fixed[k] = hw::MsrRead(kMtrrFixedRegions[k].msr);
  for (UINT32 i = 0; i < cpu.variableCount; ++i) {
    settings->variables[i].base = hw::MsrRead(MtrrVariableBaseMsr(i));
    settings->variables[i].mask = hw::MsrRead(MtrrVariableMaskMsr(i));
  }
  settings->defaultType = hw::MsrRead(kMsrMtrrDefaultType);
}

}  // namespace

// Flags are saved before interrupts go off so MtrrWriteEnd can tell whether to turn them back on.
// E is cleared last, by read-modify-write, so the type and fixed-enable bits survive; any range
// write made before this point would still find the registers enabled.
void MtrrWriteBegin(MtrrWriteContext* context) {
  context->flags = CpuFlagsRead();
  InterruptsOff();
  CacheDisable();
  context->cr4 = Cr4Read();
  // The context keeps the CR4 value from before PGE was cleared, which is what MtrrWriteEnd writes
  // back.
  Cr4Write(context->cr4 & ~kCr4GlobalPages);
  Cr3Reload();
  hw::MsrWrite(kMsrMtrrDefaultType, hw::MsrRead(kMsrMtrrDefaultType) & ~kMtrrDefaultEnable);
}

// Interrupts are turned on only if they were on at MtrrWriteBegin, so a caller running with
// interrupts off keeps them off.
void MtrrWriteEnd(const MtrrWriteContext& context) {
  Cr3Reload();
  CacheEnable();
  Cr4Write(context.cr4);
  if (context.flags & hw::kFlagsInterruptEnable) InterruptsOn();
}

// The null check comes before MtrrQueryCpu, so a null block gives EFI_INVALID_PARAMETER even on an
// unusable processor.
EFI_STATUS MtrrReadAll(MtrrSettings* settings) {
  if (settings == nullptr) return EFI_INVALID_PARAMETER;
  const MtrrCpuInfo cpu = MtrrQueryCpu();
  if (!cpu.usable) return EFI_UNSUPPORTED;
  ReadInto(cpu, settings);
  return EFI_SUCCESS;
}

EFI_STATUS MtrrWriteAll(const MtrrSettings* settings) {
  if (settings == nullptr) return EFI_INVALID_PARAMETER;
  const MtrrCpuInfo cpu = MtrrQueryCpu();
  if (!cpu.usable) return EFI_UNSUPPORTED;
  MtrrWriteContext context;
  MtrrWriteBegin(&context);
  for (UINT32 k = 0; k < kMtrrFixedRegisterCount; ++k) hw::MsrWrite(kMtrrFixedRegions[k].msr, settings->fixed[k]);
  for (UINT32 i = 0; i < cpu.variableCount; ++i) {
    hw::MsrWrite(MtrrVariableBaseMsr(i), settings->variables[i].base);
    hw::MsrWrite(MtrrVariableMaskMsr(i), settings->variables[i].mask);
  }
  // Written after all the others. Its E bit decides whether the registers come back enabled, so a
  // block whose defaultType has E clear leaves them disabled.
  hw::MsrWrite(kMsrMtrrDefaultType, settings->defaultType);
  MtrrWriteEnd(context);
  return EFI_SUCCESS;
}

// When nothing differs it returns before MtrrWriteBegin, so no interrupt, cache or CR access
// happens at all.
void MtrrWriteChanged(const MtrrCpuInfo& cpu, const MtrrSettings& current, const MtrrSettings& updated) {
  bool changed = current.defaultType != updated.defaultType ||
                 MemCompare(current.fixed, updated.fixed, sizeof(current.fixed)) != 0;
  // Stops at the first differing pair, and pairs at or beyond cpu.variableCount are never
  // compared.
  for (UINT32 i = 0; i < cpu.variableCount && !changed; ++i) {
    changed = current.variables[i].base != updated.variables[i].base ||
              current.variables[i].mask != updated.variables[i].mask;
  }
  if (!changed) return;

  MtrrWriteContext context;
  MtrrWriteBegin(&context);
  for (UINT32 k = 0; k < kMtrrFixedRegisterCount; ++k) {
    if (current.fixed[k] != updated.fixed[k]) hw::MsrWrite(kMtrrFixedRegions[k].msr, updated.fixed[k]);
  }
  for (UINT32 i = 0; i < cpu.variableCount; ++i) {
    const MtrrVariablePair& was = current.variables[i];
    const MtrrVariablePair& now = updated.variables[i];
    // Base and mask are written together when either one differs.
    if (was.base == now.base && was.mask == now.mask) continue;
    hw::MsrWrite(MtrrVariableBaseMsr(i), now.base);
    hw::MsrWrite(MtrrVariableMaskMsr(i), now.mask);
  }
  // Always last: the protocol cleared E, this write sets the final enable bits.
  hw::MsrWrite(kMsrMtrrDefaultType, updated.defaultType);
  MtrrWriteEnd(context);
}
