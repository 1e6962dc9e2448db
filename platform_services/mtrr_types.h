// Memory types, register numbers and the settings block of the memory-type range
// registers (Intel SDM Vol. 3A, 12.11 "Memory Type Range Registers").
#pragma once

#include <cstddef>

#include "support/uefi/base.h"

// The memory types a range register can hold; no other value is accepted.
enum MtrrMemoryType : UINT32 {
  MtrrUncacheable = 0,
  MtrrWriteCombining = 1,
  MtrrWriteThrough = 4,
  MtrrWriteProtected = 5,
  MtrrWriteBack = 6,
};

constexpr bool MtrrIsValidType(UINT64 type) {
  return type == MtrrUncacheable || type == MtrrWriteCombining || type == MtrrWriteThrough ||
         type == MtrrWriteProtected || type == MtrrWriteBack;
}

// Model-specific register numbers.
inline constexpr UINT32 kMsrMtrrCapability = 0xFE;
inline constexpr UINT32 kMsrMtrrDefaultType = 0x2FF;
inline constexpr UINT32 kMsrMtrrVariableBase0 = 0x200;  // base i at 0x200 + 2i, mask i at 0x201 + 2i
inline constexpr UINT32 kMsrMtrrFixed64k00000 = 0x250;
inline constexpr UINT32 kMsrMtrrFixed16k80000 = 0x258;
inline constexpr UINT32 kMsrMtrrFixed16kA0000 = 0x259;
inline constexpr UINT32 kMsrMtrrFixed4kC0000 = 0x268;  // 0x268 + k covers 0xC0000 + 0x8000 * k

constexpr UINT32 MtrrVariableBaseMsr(UINT32 index) { return kMsrMtrrVariableBase0 + 2 * index; }
constexpr UINT32 MtrrVariableMaskMsr(UINT32 index) { return kMsrMtrrVariableBase0 + 2 * index + 1; }

// Capability register fields.
inline constexpr UINT64 kMtrrCapVariableCountMask = 0xFF;
inline constexpr UINT64 kMtrrCapFixedSupported = 1ULL << 8;

// Default-type register fields.
inline constexpr UINT64 kMtrrDefaultTypeMask = 0x7;
inline constexpr UINT64 kMtrrDefaultFixedEnable = 1ULL << 10;  // FE
inline constexpr UINT64 kMtrrDefaultEnable = 1ULL << 11;       // E

// Variable pair fields: the base register carries the type in bits 7..0, the mask
// register the valid flag in bit 11; both carry an address in bits 12 and up.
inline constexpr UINT64 kMtrrVariableTypeMask = 0xFF;
inline constexpr UINT64 kMtrrVariableValid = 1ULL << 11;
inline constexpr UINT64 kMtrrPageMask = 0xFFF;

inline constexpr UINT32 kMtrrFixedRegisterCount = 11;
inline constexpr UINT32 kMtrrMaxVariable = 32;
inline constexpr UINT64 kMtrrFixedRangeEnd = 0x100000;  // the fixed registers cover the first MiB

// One fixed register: the MSR and the eight units it covers, starting at `start`.
struct MtrrFixedRegion {
  UINT32 msr;
  UINT32 start;
  UINT32 unit;
};

// In the order the settings block stores them.
inline constexpr MtrrFixedRegion kMtrrFixedRegions[kMtrrFixedRegisterCount] = {
    {kMsrMtrrFixed64k00000, 0x00000, 0x10000},   {kMsrMtrrFixed16k80000, 0x80000, 0x4000},
    {kMsrMtrrFixed16kA0000, 0xA0000, 0x4000},    {kMsrMtrrFixed4kC0000 + 0, 0xC0000, 0x1000},
    {kMsrMtrrFixed4kC0000 + 1, 0xC8000, 0x1000}, {kMsrMtrrFixed4kC0000 + 2, 0xD0000, 0x1000},
    {kMsrMtrrFixed4kC0000 + 3, 0xD8000, 0x1000}, {kMsrMtrrFixed4kC0000 + 4, 0xE0000, 0x1000},
    {kMsrMtrrFixed4kC0000 + 5, 0xE8000, 0x1000}, {kMsrMtrrFixed4kC0000 + 6, 0xF0000, 0x1000},
    {kMsrMtrrFixed4kC0000 + 7, 0xF8000, 0x1000},
};

struct MtrrVariablePair {
  UINT64 base;
  UINT64 mask;
};

// All range registers of one processor: the fixed registers in the order of
// kMtrrFixedRegions, 32 variable pairs (only the first VCNT are used) and the
// default-type register.
struct MtrrSettings {
  UINT64 fixed[kMtrrFixedRegisterCount];
  MtrrVariablePair variables[kMtrrMaxVariable];
  UINT64 defaultType;
};

static_assert(sizeof(MtrrVariablePair) == 16);
static_assert(sizeof(MtrrSettings) == 608);
static_assert(offsetof(MtrrSettings, variables) == 88);
static_assert(offsetof(MtrrSettings, defaultType) == 600);
