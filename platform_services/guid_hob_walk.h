// Walking every GUID-extension HOB of one name, in HOB-list order.
#pragma once

#include "support/uefi/uefi.h"

struct GuidHobData {
  const UINT8* data;  // the payload after the 24-byte header
  UINTN size;         // the HOB length minus the header; 0 for a HOB shorter than its header
};

// The GUID HOB named `guid` after `previous` (null: the first in the list). Returns null
// at the end of the list. A HOB with length 0 ends the walk.
const void* GuidHobNext(const EFI_GUID& guid, const void* previous, GuidHobData* out);
