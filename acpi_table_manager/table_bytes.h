// Little-endian field access and the ACPI checksum over table bytes. ACPI structures
// are packed, so every access goes through a byte copy that the compiler turns into a
// plain (possibly misaligned) load or store.
#pragma once

#include "support/uefi/base.h"

namespace table_bytes {

inline UINT8 Read8(const void* base, UINTN offset) { return static_cast<const UINT8*>(base)[offset]; }

inline UINT16 Read16(const void* base, UINTN offset) {
  UINT16 v;
  __builtin_memcpy(&v, static_cast<const UINT8*>(base) + offset, sizeof v);
  return v;
}

inline UINT32 Read32(const void* base, UINTN offset) {
  UINT32 v;
  __builtin_memcpy(&v, static_cast<const UINT8*>(base) + offset, sizeof v);
  return v;
}

inline UINT64 Read64(const void* base, UINTN offset) {
  UINT64 v;
  __builtin_memcpy(&v, static_cast<const UINT8*>(base) + offset, sizeof v);
  return v;
}

inline void Write32(void* base, UINTN offset, UINT32 value) {
  __builtin_memcpy(static_cast<UINT8*>(base) + offset, &value, sizeof value);
}

inline void Write64(void* base, UINTN offset, UINT64 value) {
  __builtin_memcpy(static_cast<UINT8*>(base) + offset, &value, sizeof value);
}

// The 8-bit sum of `length` bytes.
UINT8 Sum8(const void* bytes, UINTN length);

// The ACPI checksum: clears the byte at `checksumOffset`, sums `length` bytes modulo 256
// and stores the two's complement, so that the bytes then sum to 0.
void ChecksumSet(void* bytes, UINTN checksumOffset, UINTN length);

}  // namespace table_bytes
