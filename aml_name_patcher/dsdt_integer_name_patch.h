// The shared change of a DSDT integer name: the installed DSDT is copied, the value of
// the name's first NameOp declaration is overwritten in the copy, and the copy replaces
// the installed table through the ACPI Table protocol, whose store recomputes the
// checksum and points the FADT at the new table.
#pragma once

#include "support/uefi/base.h"
#include "support/uefi/status.h"

// Builds the 32-bit form of a four-character name, in table byte order.
constexpr UINT32 AmlName32(const char (&name)[5]) {
  return static_cast<UINT32>(static_cast<UINT8>(name[0])) | (static_cast<UINT32>(static_cast<UINT8>(name[1])) << 8) |
         (static_cast<UINT32>(static_cast<UINT8>(name[2])) << 16) |
         (static_cast<UINT32>(static_cast<UINT8>(name[3])) << 24);
}

// Writes `size` bytes of `value` (little-endian, as AML stores integers) into the integer
// the DSDT declares under `name`. `size` is 2 for a WordPrefix integer or 4 for a
// DWordPrefix integer; only the first NameOp declaration of the name is considered.
//   EFI_SUCCESS            the patched DSDT is installed
//   EFI_NOT_READY          the ACPI Table or SDT protocol is not installed
//   EFI_NOT_FOUND          no DSDT is installed, or it never declares the name
//   EFI_BAD_BUFFER_SIZE    the first declaration is not an integer of `size` bytes
//   EFI_OUT_OF_RESOURCES   the DSDT could not be copied
//   EFI_INVALID_PARAMETER  `value` is null
//   other                  InstallAcpiTable's failure. When the store did not keep the
//                          patched table, the original is installed again, so the
//                          platform never loses its DSDT; a store that kept the table
//                          but could not publish it (EFI_ABORTED) leaves it patched.
// The other failures leave the DSDT as it was. Each call finds the DSDT anew, so a
// second patch works on the table the first one installed.
EFI_STATUS DsdtIntegerNamePatch(UINT32 name, const void* value, UINTN size);
