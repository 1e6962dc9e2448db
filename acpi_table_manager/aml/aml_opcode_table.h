// The AML opcodes the SDT protocol understands, one constant row each: the operands an
// object carries after its opcode and a few properties (AML grammar of the ACPI
// specification 6.5, chapter 20). A byte sequence whose opcode is missing from the table
// is not an object for any operation that walks AML.
#pragma once

#include "support/uefi/base.h"

// Operand formats.
inline constexpr UINT32 kAmlNone = 0;
inline constexpr UINT32 kAmlOpcode = 1;  // the opcode itself (option 0)
inline constexpr UINT32 kAmlUint8 = 2;
inline constexpr UINT32 kAmlUint16 = 3;
inline constexpr UINT32 kAmlUint32 = 4;
inline constexpr UINT32 kAmlUint64 = 5;
inline constexpr UINT32 kAmlName = 6;    // NameString
inline constexpr UINT32 kAmlString = 7;  // characters and the terminating 0
inline constexpr UINT32 kAmlObject = 8;  // a nested object or a name reference

// Attribute bits.
inline constexpr UINT32 kAmlHasPkgLength = 0x1;     // a PkgLength follows the opcode
inline constexpr UINT32 kAmlIsNameChar = 0x2;       // the byte starts a NameString, not an object
inline constexpr UINT32 kAmlHasChildObj = 0x4;      // a body of objects follows the operands
inline constexpr UINT32 kAmlInNamespace = 0x10000;  // its NameString operand defines a name

inline constexpr UINT8 kAmlExtOpPrefix = 0x5B;
inline constexpr UINTN kAmlMaxOperands = 6;

struct AmlOpcodeInfo {
  UINT8 opcode;
  UINT8 subOpcode;  // second byte after 0x5B; 0 otherwise
  UINT32 operandCount;
  UINT32 formats[kAmlMaxOperands];  // format of operand 1 to 6; unused slots 0
  UINT32 attributes;
};

// The 143 opcodes of AML 2.0 that the protocol has always understood, followed by the
// rows added for opcodes of later ACPI versions that real tables carry (ExternalOp).
inline constexpr UINTN kAmlBaseOpcodeCount = 143;
inline constexpr UINTN kAmlOpcodeCount = kAmlBaseOpcodeCount + 1;
extern const AmlOpcodeInfo kAmlOpcodeTable[kAmlOpcodeCount];

// The row of the opcode at `bytes`: the first byte, and the second one when the first is
// 0x5B. Null when the opcode is unknown or its encoding does not fit in `room` bytes.
const AmlOpcodeInfo* AmlOpcodeFind(const UINT8* bytes, UINTN room);

// The opcode's name as the AML grammar spells it ("DeviceOp", "Local0Op", "NameChar"),
// for listings and diagnostics. "?" for a pointer that is not a row of the table.
const CHAR8* AmlOpcodeName(const AmlOpcodeInfo* row);
