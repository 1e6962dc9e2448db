// The table through which a host image's hardware accesses reach the board
// simulator's machine model. The simulator fills one table per machine and hands it
// to every image it loads through the image's exported SimHwBind.
#pragma once

#include "support/uefi/base.h"

struct SimHwOps {
  void* context;
  UINT64 (*IoRead)(void* context, UINT16 port, UINT8 width);
  void (*IoWrite)(void* context, UINT16 port, UINT8 width, UINT64 value);
  UINT64 (*MmioRead)(void* context, UINTN address, UINT8 width);
  void (*MmioWrite)(void* context, UINTN address, UINT8 width, UINT64 value);
  UINT64 (*MsrRead)(void* context, UINT32 index);
  void (*MsrWrite)(void* context, UINT32 index, UINT64 value);
  void (*Cpuid)(void* context, UINT32 leaf, UINT32 subleaf, UINT32 out[4]);
  UINTN (*CrRead)(void* context, UINT8 number);
  void (*CrWrite)(void* context, UINT8 number, UINTN value);
  void (*Wbinvd)(void* context);
  UINT64 (*FlagsRead)(void* context);
  void (*InterruptsSet)(void* context, bool enabled);
  void (*Pause)(void* context);
};

// Exported by every host image (and by the support library linked into tests).
// Binding a null table makes every later access abort with a message.
extern "C" void SimHwBind(const SimHwOps* ops);
