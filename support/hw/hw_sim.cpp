// Simulator backend of the hardware-access layer: forwards each access to the machine
// model bound with SimHwBind. One binding per image instance.
#include <cstdio>
#include <cstdlib>

#include "support/hw/hw.h"
#include "support/hw/sim_ops.h"

namespace {

// The bound machine's operation table. It is null until SimHwBind runs, and a later bind replaces
// it for all subsequent accesses.
const SimHwOps* gOps = nullptr;

// Every hardware function goes through here. An access made with no binding prints a message to
// stderr and aborts instead of dereferencing null.
const SimHwOps& Ops() {
  if (gOps == nullptr) {
    std::fputs("hardware access with no simulated machine bound\n", stderr);
    std::abort();
  }
  return *gOps;
}

}  // namespace

// Stores only the pointer, so the caller's table must outlive every access. Passing null returns
// to the unbound state.
extern "C" __attribute__((visibility("default"))) void SimHwBind(const SimHwOps* ops) { gOps = ops; }

namespace hw {

// Port and memory accesses share one callback per direction and pass the width in bytes. Each read
// result is cast down to the requested width.
UINT8 IoRead8(UINT16 p) { return static_cast<UINT8>(Ops().IoRead(Ops().context, p, 1)); }
UINT16 IoRead16(UINT16 p) { return static_cast<UINT16>(Ops().IoRead(Ops().context, p, 2)); }
UINT32 IoRead32(UINT16 p) { return static_cast<UINT32>(Ops().IoRead(Ops().context, p, 4)); }
void IoWrite8(UINT16 p, UINT8 v) { Ops().IoWrite(Ops().context, p, 1, v); }
void IoWrite16(UINT16 p, UINT16 v) { Ops().IoWrite(Ops().context, p, 2, v); }
void IoWrite32(UINT16 p, UINT32 v) { Ops().IoWrite(Ops().context, p, 4, v); }

UINT8 MmioRead8(UINTN a) { return static_cast<UINT8>(Ops().MmioRead(Ops().context, a, 1)); }
UINT16 MmioRead16(UINTN a) { return static_cast<UINT16>(Ops().MmioRead(Ops().context, a, 2)); }
UINT32 MmioRead32(UINTN a) { return static_cast<UINT32>(Ops().MmioRead(Ops().context, a, 4)); }
UINT64 MmioRead64(UINTN a) { return Ops().MmioRead(Ops().context, a, 8); }
void MmioWrite8(UINTN a, UINT8 v) { Ops().MmioWrite(Ops().context, a, 1, v); }
void MmioWrite16(UINTN a, UINT16 v) { Ops().MmioWrite(Ops().context, a, 2, v); }
void MmioWrite32(UINTN a, UINT32 v) { Ops().MmioWrite(Ops().context, a, 4, v); }
void MmioWrite64(UINTN a, UINT64 v) { Ops().MmioWrite(Ops().context, a, 8, v); }

// Model-specific registers are passed by index straight to the machine's MsrRead and MsrWrite
// callbacks.
UINT64 MsrRead(UINT32 i) { return Ops().MsrRead(Ops().context, i); }
void MsrWrite(UINT32 i, UINT64 v) { Ops().MsrWrite(Ops().context, i, v); }

// The callback fills EAX, EBX, ECX and EDX in that order. Zero-initialising r means any register
// it leaves unwritten reads as zero.
CpuidResult Cpuid(UINT32 leaf, UINT32 subleaf) {
  UINT32 r[4] = {};
  Ops().Cpuid(Ops().context, leaf, subleaf, r);
  return {r[0], r[1], r[2], r[3]};
}

// Control registers share one read callback and one write callback and are selected by number: 0,
// 3 or 4.
UINTN Cr0Read() { return Ops().CrRead(Ops().context, 0); }
void Cr0Write(UINTN v) { Ops().CrWrite(Ops().context, 0, v); }
UINTN Cr3Read() { return Ops().CrRead(Ops().context, 3); }
void Cr3Write(UINTN v) { Ops().CrWrite(Ops().context, 3, v); }
UINTN Cr4Read() { return Ops().CrRead(Ops().context, 4); }
void Cr4Write(UINTN v) { Ops().CrWrite(Ops().context, 4, v); }

void Wbinvd() { Ops().Wbinvd(Ops().context); }
// Both interrupt calls map onto one setter that takes the wanted state of the interrupt flag.
void InterruptsOn() { Ops().InterruptsSet(Ops().context, true); }
void InterruptsOff() { Ops().InterruptsSet(Ops().context, false); }
UINT64 FlagsRead() { return Ops().FlagsRead(Ops().context); }
void Pause() { Ops().Pause(Ops().context); }

}  // namespace hw
