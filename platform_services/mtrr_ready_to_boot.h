// The memory-type range registers at ready-to-boot: write-back becomes the default type,
// the variable registers keep only the exceptions, the flash range and the graphics
// aperture go back to uncached, and memory up to the top of upper usable memory is
// write-back. Computed on the boot processor and copied to every other processor.
#pragma once

#include "platform_services/mtrr_cpu.h"
#include "platform_services/mtrr_types.h"
#include "support/uefi/uefi.h"

inline constexpr EFI_GUID kApertureConfigHobGuid = "3B682D57-D402-40A6-B134-A0C4F6311D09"_guid;

// Whether the aperture HOB asks for the large aperture above 4 GiB: its first payload
// byte is 1. A HOB without a payload asks for nothing.
bool ApertureHobAsksLarge();

// The top of upper usable memory: the registers at 0xA8 (low) and 0xAC (high) of device
// 0:0.0, masked with 0x7FFFF00000.
UINT64 MtrrTopOfUpperUsableMemory();

// The type the registers in `settings` give `address`: the fixed registers below 1 MiB
// when they and the range registers are enabled; else the valid variable pairs holding
// the address (the first found, then uncached over everything and write-through over
// write-back, any other disagreement to the later pair); else the default type;
// uncached when the range registers are disabled.
UINT32 MtrrTypeAt(const MtrrSettings& settings, const MtrrCpuInfo& cpu, UINT64 address);

// Computes the new settings from the boot processor's registers and writes them there.
// `settings` receives the block written. EFI_UNSUPPORTED without usable range registers;
// any other error of the calculation leaves every register as it was.
EFI_STATUS MtrrReadyToBootCompute(MtrrSettings* settings);

// Ready-to-boot: computes and writes the new settings and copies them to the other
// processors; the event closes after a successful computation and stays armed after a
// failed one.
void EFIAPI MtrrReadyToBootHandler(EFI_EVENT event, void* context);
