// The only door to hardware. Driver code reaches I/O ports, memory-mapped registers,
// model-specific registers, CPUID and control registers through these functions and
// never dereferences a device address itself. The firmware image links the x86
// backend (hw_x86.cpp); the host image links the simulator backend (hw_sim.cpp).
#pragma once

#include "support/uefi/base.h"

namespace hw {

UINT8 IoRead8(UINT16 port);
UINT16 IoRead16(UINT16 port);
UINT32 IoRead32(UINT16 port);
void IoWrite8(UINT16 port, UINT8 value);
void IoWrite16(UINT16 port, UINT16 value);
void IoWrite32(UINT16 port, UINT32 value);

UINT8 MmioRead8(UINTN address);
UINT16 MmioRead16(UINTN address);
UINT32 MmioRead32(UINTN address);
UINT64 MmioRead64(UINTN address);
void MmioWrite8(UINTN address, UINT8 value);
void MmioWrite16(UINTN address, UINT16 value);
void MmioWrite32(UINTN address, UINT32 value);
void MmioWrite64(UINTN address, UINT64 value);

UINT64 MsrRead(UINT32 index);
void MsrWrite(UINT32 index, UINT64 value);

// Processor identification: EAX, EBX, ECX, EDX of (leaf, sub-leaf).
struct CpuidResult {
  UINT32 eax, ebx, ecx, edx;
};
CpuidResult Cpuid(UINT32 leaf, UINT32 subleaf);

UINTN Cr0Read();
void Cr0Write(UINTN value);
UINTN Cr3Read();
void Cr3Write(UINTN value);
UINTN Cr4Read();
void Cr4Write(UINTN value);

void Wbinvd();
void InterruptsOn();
void InterruptsOff();
UINT64 FlagsRead();  // bit 9 is the interrupt-enable flag
void Pause();

inline constexpr UINT64 kFlagsInterruptEnable = 1ULL << 9;

}  // namespace hw
