// A bounded view of outside bytes (HOB data, policy blocks): little-endian reads that
// fail instead of reading past the end. Reads of fields that do not fit leave the
// caller's default in place.
#pragma once

#include "support/uefi/base.h"
#include "support/uefi/guid.h"

struct ByteWindow {
  UINT8* data = nullptr;  // null: the source is absent
  UINTN size = 0;

  bool Present() const { return data != nullptr; }
  bool Fits(UINTN offset, UINTN width) const { return data != nullptr && offset <= size && width <= size - offset; }

  // The `width`-byte little-endian value at `offset`, or `fallback` when it does not fit.
  UINT64 Read(UINTN offset, UINTN width, UINT64 fallback = 0) const {
    if (!Fits(offset, width)) return fallback;
    UINT64 v = 0;
    for (UINTN i = width; i-- > 0;) v = (v << 8) | data[offset + i];
    return v;
  }
  UINT8 U8(UINTN offset, UINT8 fallback = 0) const { return static_cast<UINT8>(Read(offset, 1, fallback)); }
  UINT16 U16(UINTN offset, UINT16 fallback = 0) const { return static_cast<UINT16>(Read(offset, 2, fallback)); }
  UINT32 U32(UINTN offset, UINT32 fallback = 0) const { return static_cast<UINT32>(Read(offset, 4, fallback)); }

  // Stores a little-endian value; false (nothing stored) when it does not fit.
  bool Write(UINTN offset, UINTN width, UINT64 value) const {
    if (!Fits(offset, width)) return false;
    for (UINTN i = 0; i < width; ++i) data[offset + i] = static_cast<UINT8>(value >> (8 * i));
    return true;
  }
};

// The data of the first GUID HOB named `guid` as a window (absent when there is none).
ByteWindow GuidHobData(const EFI_GUID& guid);
