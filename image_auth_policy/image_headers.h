// What the header checks learn beyond the ImageContext fields, for ReadImageInfo.
#pragma once

#include "image_auth_policy/image_info.h"

struct ImageHeaderFacts {
  UINT64 ImageBase;           // as stored (TE: before the StrippedSize adjustment)
  UINT64 SectionTableOffset;  // file offset of the first section header
  UINT32 NumberOfSections;
  UINT32 TeAdjust;           // StrippedSize - 40 for TE images, else 0
  UINT16 Characteristics;    // PE file characteristics
  UINT32 RelocationAddress;  // TE relocation directory
  UINT32 RelocationSize;
  bool HasDebugDirectory;  // PE: at least 7 data directories; TE: always
  UINT32 DebugAddress;     // debug directory RVA
  UINT32 DebugSize;
};

// CheckImageHeaders that also reports the facts above (valid on success only).
EFI_STATUS CheckImageHeadersCollect(ImageContext* context, ImageHeaderFacts* facts);

// Reads exactly `size` bytes at `offset` through the context's reader. A failed read
// keeps the reader's status, a short one gives UNSUPPORTED; both set ImageError 1.
EFI_STATUS ImageReadExact(ImageContext* context, UINT64 offset, UINTN size, VOID* buffer);
