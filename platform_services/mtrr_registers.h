// Reading and writing the range registers of the current processor. Writes follow the
// cache-disable protocol of Intel SDM Vol. 3A, 12.11.7.2 "MemTypeSet Function".
#pragma once

#include "platform_services/mtrr_cpu.h"
#include "platform_services/mtrr_types.h"
#include "support/uefi/status.h"

// State saved by MtrrWriteBegin and restored by MtrrWriteEnd.
struct MtrrWriteContext {
  UINT64 flags;
  UINTN cr4;
};

// Saves the interrupt flag and disables interrupts; sets CR0.CD and clears CR0.NW, then
// WBINVD; saves CR4 and clears CR4.PGE; reloads CR3; clears the enable bit (E) of the
// default-type register.
void MtrrWriteBegin(MtrrWriteContext* context);
// Reloads CR3; WBINVD; clears CR0.CD and CR0.NW; restores CR4 and the interrupt flag.
void MtrrWriteEnd(const MtrrWriteContext& context);

// Reads the fixed registers, the first VCNT variable pairs and the default-type
// register into `settings`; pairs beyond VCNT are left as they are.
// EFI_UNSUPPORTED when the range registers are not usable.
EFI_STATUS MtrrReadAll(MtrrSettings* settings);

// Writes the fixed registers, the first VCNT variable pairs and then the default-type
// register from `settings` under the write protocol. EFI_UNSUPPORTED when the range
// registers are not usable.
EFI_STATUS MtrrWriteAll(const MtrrSettings* settings);

// Writes the registers whose value differs between `current` (what the processor
// holds) and `updated`, then the default-type register, under the write protocol.
// Nothing is written when the two agree.
void MtrrWriteChanged(const MtrrCpuInfo& cpu, const MtrrSettings& current, const MtrrSettings& updated);
