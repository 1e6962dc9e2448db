// Decoders for the AML encodings the SDT protocol walks (ACPI specification 6.5,
// section 20.2): PkgLength, NameString, and the options of one object (its opcode and
// each operand). Every decoder is told how many bytes it may read and never reads more;
// anything that does not decode within them is EFI_INVALID_PARAMETER. Nothing here
// allocates.
#pragma once

#include "acpi_table_manager/aml/aml_opcode_table.h"
#include "support/uefi/acpi_table_protocol.h"

// Option index that asks AmlOptionParse for the object's full encoded size.
inline constexpr UINTN kAmlFullSize = ~UINTN{0};

// Terms nested deeper than this inside one object (an expression whose operand is an
// expression whose operand ...) are refused with EFI_INVALID_PARAMETER, so that crafted
// AML cannot exhaust the stack of the decoder's recursion. Real tables stay far below.
inline constexpr UINT32 kAmlMaxTermDepth = 64;

// Decodes the PkgLength at `bytes`: the number of encoding bytes (1 to 4) with the
// length (which counts those bytes) in *length, or 0 when the encoding does not fit in
// `room` bytes.
UINTN AmlPkgLengthRead(const UINT8* bytes, UINTN room, UINTN* length);

// The encoded size of the NameString at `bytes` (ACPI 6.5 section 20.2.2): RootChar or
// ParentPrefixChars, then a NullName (only after a prefix), one segment, a
// DualNamePrefix with two, or a MultiNamePrefix with its count (1 to 255) of
// four-character segments.
EFI_STATUS AmlNameLength(const UINT8* bytes, UINTN room, UINTN* size);

// One option of an object: where its bytes are, how many, and what they hold.
struct AmlOption {
  EFI_ACPI_DATA_TYPE type;
  const UINT8* data;
  UINTN size;
};

// Option `index` of the object at `bytes` described by `row` (0 is the opcode, 1 to n
// the operands), read within `room` bytes; with kAmlFullSize the object's full size in
// option->size (type NONE, data = bytes). A row of NameString characters only answers
// the full-size query, with the NameString's size.
EFI_STATUS AmlOptionParse(const AmlOpcodeInfo* row, const UINT8* bytes, UINTN room, UINTN index, AmlOption* option);

// An AML object located in memory: what an object handle records. `start` is the first
// opcode byte; `size` the object's full encoded size; `row` its opcode's table row.
struct AmlObject {
  const UINT8* start;
  UINTN size;
  const AmlOpcodeInfo* row;
};

// Decodes the object at `bytes` within `room` bytes: its row and full size. An unknown
// opcode, a NameString character, a full size that does not decode or is 0 give
// EFI_INVALID_PARAMETER. This is what opening an object handle needs.
EFI_STATUS AmlObjectDecode(const UINT8* bytes, UINTN room, AmlObject* object);

// The first byte of the object's body: right after its last operand, or for a row
// without operands right after the opcode and its PkgLength.
EFI_STATUS AmlBodyStart(const AmlObject& object, const UINT8** body);

// GetOption's decoding: option `index` of the object. An index beyond the row's operand
// count gives type NONE and EFI_SUCCESS with data and size left as they were.
EFI_STATUS AmlObjectOption(const AmlObject& object, UINTN index, AmlOption* option);

// SetOption's change: copies `size` bytes of `data` over the start of option `index` of
// the object at `start` (full size `objectSize`). EFI_INVALID_PARAMETER for an option
// that does not exist or decode, EFI_BAD_BUFFER_SIZE when `size` exceeds the option's
// size; nothing is written then. No length in the AML is adjusted.
EFI_STATUS AmlOptionWrite(UINT8* start, UINTN objectSize, const AmlOpcodeInfo* row, UINTN index, const VOID* data,
                          UINTN size);

// Everything the namespace walk needs from one object in a single decoding pass.
struct AmlObjectLayout {
  AmlObject object;
  const UINT8* name;  // the defining name (highest-index NameString operand); null when none
  UINTN nameSize;
  const UINT8* body;  // first byte of the body; null when the row has no body or it does not decode
};

// Decodes the object at `bytes` like AmlObjectDecode and, in the same pass, finds its
// defining name and its body start.
EFI_STATUS AmlObjectScan(const UINT8* bytes, UINTN room, AmlObjectLayout* layout);
