// Bounds-checked little-endian field reads from one device-path node. A read that does
// not fit inside the node gives 0 (or null for Bytes), never memory past it; fields may
// sit at any alignment.
#pragma once

#include "support/uefi/device_path.h"
#include "support/uefi/guid.h"

class NodeView {
 public:
  NodeView(const UINT8* bytes, UINTN length) : bytes_(bytes), length_(length) {}

  UINT8 Type() const { return U8(0); }
  UINT8 SubType() const { return U8(1); }
  UINTN Length() const { return length_; }

  bool Fits(UINTN offset, UINTN size) const { return offset <= length_ && size <= length_ - offset; }

  UINT64 Little(UINTN offset, UINTN size) const {
    if (!Fits(offset, size)) return 0;
    UINT64 v = 0;
    for (UINTN i = size; i-- > 0;) v = (v << 8) | bytes_[offset + i];
    return v;
  }
  UINT8 U8(UINTN offset) const { return static_cast<UINT8>(Little(offset, 1)); }
  UINT16 U16(UINTN offset) const { return static_cast<UINT16>(Little(offset, 2)); }
  UINT32 U32(UINTN offset) const { return static_cast<UINT32>(Little(offset, 4)); }
  UINT64 U64(UINTN offset) const { return Little(offset, 8); }

  EFI_GUID Guid(UINTN offset) const {
    EFI_GUID g{};
    g.Data1 = U32(offset);
    g.Data2 = U16(offset + 4);
    g.Data3 = U16(offset + 6);
    for (UINTN i = 0; i < 8; ++i) g.Data4[i] = U8(offset + 8 + i);
    return g;
  }

  // The bytes from `offset` to the end of the node; null when offset is past the end.
  const UINT8* Bytes(UINTN offset) const { return offset < length_ ? bytes_ + offset : nullptr; }
  UINTN Remaining(UINTN offset) const { return offset < length_ ? length_ - offset : 0; }

 private:
  const UINT8* bytes_;
  UINTN length_;
};
