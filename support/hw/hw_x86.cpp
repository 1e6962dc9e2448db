// x86-64 backend of the hardware-access layer for the firmware images.
#include "support/hw/hw.h"

namespace hw {

// The "Nd" constraint lets a constant port below 256 be encoded in the instruction and puts any
// other port in DX. The "a" output takes the result from AL, the only register inb can fill.
UINT8 IoRead8(UINT16 port) {
  UINT8 v;
  asm volatile("inb %1, %0" : "=a"(v) : "Nd"(port));
  return v;
}
UINT16 IoRead16(UINT16 port) {
  UINT16 v;
  asm volatile("inw %1, %0" : "=a"(v) : "Nd"(port));
  return v;
}
UINT32 IoRead32(UINT16 port) {
  UINT32 v;
  asm volatile("inl %1, %0" : "=a"(v) : "Nd"(port));
  return v;
}
// Each out form takes its value from AL, AX or EAX and its port the same way the reads do. Only
// the instruction's operand size differs.
void IoWrite8(UINT16 port, UINT8 value) { asm volatile("outb %0, %1" : : "a"(value), "Nd"(port)); }
void IoWrite16(UINT16 port, UINT16 value) { asm volatile("outw %0, %1" : : "a"(value), "Nd"(port)); }
void IoWrite32(UINT16 port, UINT32 value) { asm volatile("outl %0, %1" : : "a"(value), "Nd"(port)); }

// The volatile casts make each call emit exactly one load or store of the given width. The
// compiler may not merge, split or drop it, even when the same address is accessed twice in a row.
UINT8 MmioRead8(UINTN a) { return *reinterpret_cast<volatile UINT8*>(a); }
UINT16 MmioRead16(UINTN a) { return *reinterpret_cast<volatile UINT16*>(a); }
UINT32 MmioRead32(UINTN a) { return *reinterpret_cast<volatile UINT32*>(a); }
UINT64 MmioRead64(UINTN a) { return *reinterpret_cast<volatile UINT64*>(a); }
void MmioWrite8(UINTN a, UINT8 v) { *reinterpret_cast<volatile UINT8*>(a) = v; }
void MmioWrite16(UINTN a, UINT16 v) { *reinterpret_cast<volatile UINT16*>(a) = v; }
void MmioWrite32(UINTN a, UINT32 v) { *reinterpret_cast<volatile UINT32*>(a) = v; }
void MmioWrite64(UINTN a, UINT64 v) { *reinterpret_cast<volatile UINT64*>(a) = v; }

UINT64 MsrRead(UINT32 index) {
  UINT32 lo, hi;
  asm volatile("rdmsr" : "=a"(lo), "=d"(hi) : "c"(index));
  // rdmsr returns the low half in EAX and the high half in EDX. For example, hi = 0x1 and lo = 0x2
  // give 0x100000002.
  return (static_cast<UINT64>(hi) << 32) | lo;
}
void MsrWrite(UINT32 index, UINT64 value) {
  // wrmsr takes the index in ECX and the value split across EDX:EAX, so the 64-bit value is cut
  // into two 32-bit halves.
  asm volatile("wrmsr" : : "c"(index), "a"(static_cast<UINT32>(value)), "d"(static_cast<UINT32>(value >> 32)));
}

CpuidResult Cpuid(UINT32 leaf, UINT32 subleaf) {
  CpuidResult r;
  // Both EAX and ECX are loaded, so leaves that read a sub-leaf get it, and leaves that ignore ECX
  // are unaffected.
  asm volatile("cpuid" : "=a"(r.eax), "=b"(r.ebx), "=c"(r.ecx), "=d"(r.edx) : "a"(leaf), "c"(subleaf));
  return r;
}

UINTN Cr0Read() {
  UINTN v;
  asm volatile("mov %%cr0, %0" : "=r"(v));
  return v;
}
// The "memory" clobber keeps the compiler from moving loads or stores across the write. Changing
// CR0, CR3 or CR4 can change how memory is cached or translated.
void Cr0Write(UINTN v) { asm volatile("mov %0, %%cr0" : : "r"(v) : "memory"); }
UINTN Cr3Read() {
  UINTN v;
  asm volatile("mov %%cr3, %0" : "=r"(v));
  return v;
}
void Cr3Write(UINTN v) { asm volatile("mov %0, %%cr3" : : "r"(v) : "memory"); }
UINTN Cr4Read() {
  UINTN v;
  asm volatile("mov %%cr4, %0" : "=r"(v));
  return v;
}
void Cr4Write(UINTN v) { asm volatile("mov %0, %%cr4" : : "r"(v) : "memory"); }

// These carry a "memory" clobber so memory accesses stay on the intended side of the flush or of
// the interrupt-enable change.
void Wbinvd() { asm volatile("wbinvd" : : : "memory"); }
void InterruptsOn() { asm volatile("sti" : : : "memory"); }
void InterruptsOff() { asm volatile("cli" : : : "memory"); }
UINT64 FlagsRead() {
  UINT64 f;
  // RFLAGS cannot be moved to a register directly, so it goes through the stack with pushfq and
  // popq.
  asm volatile("pushfq; popq %0" : "=r"(f));
  return f;
}
void Pause() { asm volatile("pause"); }

}  // namespace hw
