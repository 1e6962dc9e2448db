// The search for the "NHLT" table (the audio endpoint table) from the ACPI 2.0 root
// pointer: through the XSDT when it has one, else through the RSDT.
#pragma once

#include "support/uefi/base.h"

// Reads physical memory. False when [address, address + size) cannot be read; the
// firmware's reader reads memory directly and fails only for address 0.
struct PhysicalReader {
  void* context;
  bool (*read)(void* context, UINT64 address, UINTN size, void* out);
};

struct NhltLocation {
  UINT64 address;
  UINT32 length;  // from the table's header
};

// The first non-zero root-table entry that points at a table whose signature is "NHLT".
// False when there is none, or when the root pointer or a root table cannot be read.
bool NhltFind(const PhysicalReader& memory, UINT64 rootPointer, NhltLocation* found);

// Reads memory in place (the firmware's view of physical memory).
PhysicalReader DirectPhysicalReader();

// The search from the root pointer of the system configuration table.
bool NhltFindInSystemTable(NhltLocation* found);
