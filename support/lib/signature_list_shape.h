// The shape of a sequence of EFI_SIGNATURE_LIST records, as "db", "dbx" and "dbt" hold
// them and efitools writes them: each list's fixed header (type, list size, header size,
// signature size), its own header, then whole EFI_SIGNATURE_DATA entries. Header-only so
// that the drivers and the platform's tools judge a database by the same rule.
#pragma once

#include "support/uefi/image_security.h"

namespace siglist {

inline UINT32 ReadLe32(const UINT8* p) {
  return static_cast<UINT32>(p[0]) | (static_cast<UINT32>(p[1]) << 8) | (static_cast<UINT32>(p[2]) << 16) |
         (static_cast<UINT32>(p[3]) << 24);
}

// Whether the list at `offset` is whole and consistent: its fixed header fits in what
// remains, its SignatureListSize covers its fixed and own headers and stays inside the
// data, and its entries are at least an owner GUID long and fill its body exactly.
inline bool ListWellFormed(const UINT8* data, UINTN size, UINTN offset) {
  if (offset > size || size - offset < kFixedSize) return false;
  const UINT8* p = data + offset;
  const UINT64 listSize = ReadLe32(p + kListSize);
  const UINT64 headerSize = ReadLe32(p + kHeaderSize);
  const UINT64 signatureSize = ReadLe32(p + kSignatureSize);
  if (listSize > size - offset || listSize < kFixedSize + headerSize) return false;
  if (signatureSize < kOwnerSize) return false;
  return (listSize - kFixedSize - headerSize) % signatureSize == 0;
}

// The number of leading bytes of `data` that form whole, well-formed lists: `size` when
// every list is well-formed, else the offset of the first list that is not.
inline UINTN WellFormedPrefix(const UINT8* data, UINTN size) {
  UINTN offset = 0;
  while (offset < size && ListWellFormed(data, size, offset)) offset += ReadLe32(data + offset + kListSize);
  return offset;
}

}  // namespace siglist
