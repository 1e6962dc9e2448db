// Finding the integer a DSDT declares under a name: the first NameOp (0x08) followed by
// the four name characters, and the data prefix after them (ACPI 6.5 section 20.2.5.1
// for DefName, section 20.2.3 for the integer data prefixes). A pure function over the
// table's bytes, shared by every driver that patches DSDT integers.
#pragma once

#include "support/uefi/base.h"
#include "support/uefi/status.h"

namespace aml {

inline constexpr UINT8 kNameOp = 0x08;
inline constexpr UINT8 kBytePrefix = 0x0A;
inline constexpr UINT8 kWordPrefix = 0x0B;
inline constexpr UINT8 kDWordPrefix = 0x0C;
inline constexpr UINT8 kQWordPrefix = 0x0E;

}  // namespace aml

// Where the value of an integer name lies in a table.
struct AmlIntegerNameSite {
  EFI_STATUS status;  // EFI_SUCCESS, EFI_NOT_FOUND or EFI_BAD_BUFFER_SIZE
  UINTN valueOffset;  // with EFI_SUCCESS: offset of the first data byte in the table
};

// Scans the AML of a table (`length` bytes at `table`, the 36-byte header first) for the
// first position p where the four bytes at p equal `name` (its characters in table byte
// order) and the byte before p is a NameOp. Only that first declaration counts:
//   - EFI_SUCCESS when the byte after the name is the prefix of an integer of `size`
//     bytes (WordPrefix for 2, DWordPrefix for 4) and the data lies inside the table;
//   - EFI_BAD_BUFFER_SIZE when it is anything else (another prefix, a constant, an
//     object other than an integer, or data cut off by the table's end);
//   - EFI_NOT_FOUND when the name is never declared with a NameOp.
// The header is not AML: a match inside it is never taken.
AmlIntegerNameSite AmlIntegerNameFind(const UINT8* table, UINTN length, UINT32 name, UINTN size);
