// The opcode table and its lookup. Rows follow the AML grammar of the ACPI specification
// 6.5, sections 20.2.5 (term objects) and 20.2.6 (miscellaneous objects); the lookup goes
// through two 256-entry indexes built at compile time, one for single-byte opcodes and
// one for the second byte after 0x5B.
#include "acpi_table_manager/aml/aml_opcode_table.h"

#include <array>

namespace {

constexpr UINT32 N = kAmlName;
constexpr UINT32 O = kAmlObject;
constexpr UINT32 B = kAmlUint8;
constexpr UINT32 W = kAmlUint16;
constexpr UINT32 D = kAmlUint32;
constexpr UINT32 Q = kAmlUint64;
constexpr UINT32 S = kAmlString;

constexpr UINT32 kNamedBody = kAmlInNamespace | kAmlHasChildObj | kAmlHasPkgLength;
constexpr UINT32 kBody = kAmlHasChildObj | kAmlHasPkgLength;

}  // namespace

// clang-format off
constexpr AmlOpcodeInfo kAmlOpcodeTable[kAmlOpcodeCount] = {
    // Named objects with a body.
    {0x10, 0x00, 1, {N}, kNamedBody},  // ScopeOp
    {0x14, 0x00, 2, {N, B}, kNamedBody},  // MethodOp
    {0x5B, 0x82, 1, {N}, kNamedBody},  // DeviceOp
    {0x5B, 0x83, 4, {N, B, D, B}, kNamedBody},  // ProcessorOp
    {0x5B, 0x84, 3, {N, B, W}, kNamedBody},  // PowerResOp
    {0x5B, 0x85, 1, {N}, kNamedBody},  // ThermalZoneOp
    // Named objects without a body.
    {0x06, 0x00, 2, {N, N}, kAmlInNamespace},  // AliasOp
    {0x08, 0x00, 2, {N, O}, kAmlInNamespace},  // NameOp
    {0x5B, 0x01, 2, {N, B}, kAmlInNamespace},  // MutexOp
    {0x5B, 0x02, 1, {N}, kAmlInNamespace},  // EventOp
    {0x5B, 0x80, 4, {N, B, O, O}, kAmlInNamespace},  // OpRegionOp
    {0x5B, 0x88, 4, {N, O, O, O}, kAmlInNamespace},  // DataRegionOp
    // Unnamed objects with a body.
    {0x12, 0x00, 1, {B}, kBody},  // PackageOp
    {0x13, 0x00, 1, {O}, kBody},  // VarPackageOp
    {0xA0, 0x00, 1, {O}, kBody},  // IfOp
    {0xA1, 0x00, 0, {}, kBody},  // ElseOp
    {0xA2, 0x00, 1, {O}, kBody},  // WhileOp
    // A PkgLength whose contents are not walked.
    {0x11, 0x00, 1, {O}, kAmlHasPkgLength},  // BufferOp
    {0x5B, 0x81, 2, {N, B}, kAmlHasPkgLength},  // FieldOp
    {0x5B, 0x86, 3, {N, N, B}, kAmlHasPkgLength},  // IndexFieldOp
    {0x5B, 0x87, 4, {N, N, O, B}, kAmlHasPkgLength},  // BankFieldOp
    // NameString characters.
    {0x2E, 0x00, 0, {}, kAmlIsNameChar},  // DualNamePrefix
    {0x2F, 0x00, 0, {}, kAmlIsNameChar},  // MultiNamePrefix
    {0x41, 0x00, 0, {}, kAmlIsNameChar},  // NameChar 'A'
    {0x42, 0x00, 0, {}, kAmlIsNameChar},  // NameChar 'B'
    {0x43, 0x00, 0, {}, kAmlIsNameChar},  // NameChar 'C'
    {0x44, 0x00, 0, {}, kAmlIsNameChar},  // NameChar 'D'
    {0x45, 0x00, 0, {}, kAmlIsNameChar},  // NameChar 'E'
    {0x46, 0x00, 0, {}, kAmlIsNameChar},  // NameChar 'F'
    {0x47, 0x00, 0, {}, kAmlIsNameChar},  // NameChar 'G'
    {0x48, 0x00, 0, {}, kAmlIsNameChar},  // NameChar 'H'
    {0x49, 0x00, 0, {}, kAmlIsNameChar},  // NameChar 'I'
    {0x4A, 0x00, 0, {}, kAmlIsNameChar},  // NameChar 'J'
    {0x4B, 0x00, 0, {}, kAmlIsNameChar},  // NameChar 'K'
    {0x4C, 0x00, 0, {}, kAmlIsNameChar},  // NameChar 'L'
    {0x4D, 0x00, 0, {}, kAmlIsNameChar},  // NameChar 'M'
    {0x4E, 0x00, 0, {}, kAmlIsNameChar},  // NameChar 'N'
    {0x4F, 0x00, 0, {}, kAmlIsNameChar},  // NameChar 'O'
    {0x50, 0x00, 0, {}, kAmlIsNameChar},  // NameChar 'P'
    {0x51, 0x00, 0, {}, kAmlIsNameChar},  // NameChar 'Q'
    {0x52, 0x00, 0, {}, kAmlIsNameChar},  // NameChar 'R'
    {0x53, 0x00, 0, {}, kAmlIsNameChar},  // NameChar 'S'
    {0x54, 0x00, 0, {}, kAmlIsNameChar},  // NameChar 'T'
    {0x55, 0x00, 0, {}, kAmlIsNameChar},  // NameChar 'U'
    {0x56, 0x00, 0, {}, kAmlIsNameChar},  // NameChar 'V'
    {0x57, 0x00, 0, {}, kAmlIsNameChar},  // NameChar 'W'
    {0x58, 0x00, 0, {}, kAmlIsNameChar},  // NameChar 'X'
    {0x59, 0x00, 0, {}, kAmlIsNameChar},  // NameChar 'Y'
    {0x5A, 0x00, 0, {}, kAmlIsNameChar},  // NameChar 'Z'
    {0x5C, 0x00, 0, {}, kAmlIsNameChar},  // RootChar
    {0x5E, 0x00, 0, {}, kAmlIsNameChar},  // ParentPrefixChar
    {0x5F, 0x00, 0, {}, kAmlIsNameChar},  // NameChar '_'
    // Data prefixes.
    {0x0A, 0x00, 1, {B}, 0},  // BytePrefix
    {0x0B, 0x00, 1, {W}, 0},  // WordPrefix
    {0x0C, 0x00, 1, {D}, 0},  // DWordPrefix
    {0x0D, 0x00, 1, {S}, 0},  // StringPrefix
    {0x0E, 0x00, 1, {Q}, 0},  // QWordPrefix
    // No operands.
    {0x00, 0x00, 0, {}, 0},  // ZeroOp
    {0x01, 0x00, 0, {}, 0},  // OneOp
    {0x60, 0x00, 0, {}, 0},  // Local0Op
    {0x61, 0x00, 0, {}, 0},  // Local1Op
    {0x62, 0x00, 0, {}, 0},  // Local2Op
    {0x63, 0x00, 0, {}, 0},  // Local3Op
    {0x64, 0x00, 0, {}, 0},  // Local4Op
    {0x65, 0x00, 0, {}, 0},  // Local5Op
    {0x66, 0x00, 0, {}, 0},  // Local6Op
    {0x67, 0x00, 0, {}, 0},  // Local7Op
    {0x68, 0x00, 0, {}, 0},  // Arg0Op
    {0x69, 0x00, 0, {}, 0},  // Arg1Op
    {0x6A, 0x00, 0, {}, 0},  // Arg2Op
    {0x6B, 0x00, 0, {}, 0},  // Arg3Op
    {0x6C, 0x00, 0, {}, 0},  // Arg4Op
    {0x6D, 0x00, 0, {}, 0},  // Arg5Op
    {0x6E, 0x00, 0, {}, 0},  // Arg6Op
    {0x5B, 0x30, 0, {}, 0},  // RevisionOp
    {0x5B, 0x31, 0, {}, 0},  // DebugOp
    {0x5B, 0x33, 0, {}, 0},  // TimerOp
    {0x9F, 0x00, 0, {}, 0},  // ContinueOp
    {0xA3, 0x00, 0, {}, 0},  // NoopOp
    {0xA5, 0x00, 0, {}, 0},  // BreakOp
    {0xCC, 0x00, 0, {}, 0},  // BreakPointOp
    {0xFF, 0x00, 0, {}, 0},  // OnesOp
    // One term.
    {0x71, 0x00, 1, {O}, 0},  // RefOfOp
    {0x75, 0x00, 1, {O}, 0},  // IncrementOp
    {0x76, 0x00, 1, {O}, 0},  // DecrementOp
    {0x83, 0x00, 1, {O}, 0},  // DerefOfOp
    {0x87, 0x00, 1, {O}, 0},  // SizeOfOp
    {0x8E, 0x00, 1, {O}, 0},  // ObjectTypeOp
    {0x92, 0x00, 1, {O}, 0},  // LnotOp
    {0xA4, 0x00, 1, {O}, 0},  // ReturnOp
    {0x5B, 0x21, 1, {O}, 0},  // StallOp
    {0x5B, 0x22, 1, {O}, 0},  // SleepOp
    {0x5B, 0x24, 1, {O}, 0},  // SignalOp
    {0x5B, 0x26, 1, {O}, 0},  // ResetOp
    {0x5B, 0x27, 1, {O}, 0},  // ReleaseOp
    {0x5B, 0x2A, 1, {O}, 0},  // UnloadOp
    // Two terms.
    {0x70, 0x00, 2, {O, O}, 0},  // StoreOp
    {0x80, 0x00, 2, {O, O}, 0},  // NotOp
    {0x81, 0x00, 2, {O, O}, 0},  // FindSetLeftBitOp
    {0x82, 0x00, 2, {O, O}, 0},  // FindSetRightBitOp
    {0x86, 0x00, 2, {O, O}, 0},  // NotifyOp
    {0x90, 0x00, 2, {O, O}, 0},  // LandOp
    {0x91, 0x00, 2, {O, O}, 0},  // LorOp
    {0x93, 0x00, 2, {O, O}, 0},  // LEqualOp
    {0x94, 0x00, 2, {O, O}, 0},  // LGreaterOp
    {0x95, 0x00, 2, {O, O}, 0},  // LLessOp
    {0x96, 0x00, 2, {O, O}, 0},  // ToBufferOp
    {0x97, 0x00, 2, {O, O}, 0},  // ToDecimalStringOp
    {0x98, 0x00, 2, {O, O}, 0},  // ToHexStringOp
    {0x99, 0x00, 2, {O, O}, 0},  // ToIntegerOp
    {0x9D, 0x00, 2, {O, O}, 0},  // CopyObjectOp
    {0x5B, 0x12, 2, {O, O}, 0},  // CondRefOfOp
    {0x5B, 0x25, 2, {O, O}, 0},  // WaitOp
    {0x5B, 0x28, 2, {O, O}, 0},  // FromBCDOp
    {0x5B, 0x29, 2, {O, O}, 0},  // ToBCDOp
    // Three terms.
    {0x72, 0x00, 3, {O, O, O}, 0},  // AddOp
    {0x73, 0x00, 3, {O, O, O}, 0},  // ConcatOp
    {0x74, 0x00, 3, {O, O, O}, 0},  // SubtractOp
    {0x77, 0x00, 3, {O, O, O}, 0},  // MultiplyOp
    {0x79, 0x00, 3, {O, O, O}, 0},  // ShiftLeftOp
    {0x7A, 0x00, 3, {O, O, O}, 0},  // ShiftRightOp
    {0x7B, 0x00, 3, {O, O, O}, 0},  // AndOp
    {0x7C, 0x00, 3, {O, O, O}, 0},  // NandOp
    {0x7D, 0x00, 3, {O, O, O}, 0},  // OrOp
    {0x7E, 0x00, 3, {O, O, O}, 0},  // NorOp
    {0x7F, 0x00, 3, {O, O, O}, 0},  // XorOp
    {0x84, 0x00, 3, {O, O, O}, 0},  // ConcatResOp
    {0x85, 0x00, 3, {O, O, O}, 0},  // ModOp
    {0x88, 0x00, 3, {O, O, O}, 0},  // IndexOp
    {0x9C, 0x00, 3, {O, O, O}, 0},  // ToStringOp
    {0x9E, 0x00, 3, {O, O, O}, 0},  // MidOp
    // Others.
    {0x78, 0x00, 4, {O, O, O, O}, 0},  // DivideOp
    {0x5B, 0x1F, 6, {O, O, O, O, O, O}, 0},  // LoadTableOp
    {0x89, 0x00, 6, {O, B, O, B, O, O}, 0},  // MatchOp
    {0x8A, 0x00, 3, {O, O, N}, 0},  // CreateDWordFieldOp
    {0x8B, 0x00, 3, {O, O, N}, 0},  // CreateWordFieldOp
    {0x8C, 0x00, 3, {O, O, N}, 0},  // CreateByteFieldOp
    {0x8D, 0x00, 3, {O, O, N}, 0},  // CreateBitFieldOp
    {0x8F, 0x00, 3, {O, O, N}, 0},  // CreateQWordFieldOp
    {0x5B, 0x13, 4, {O, O, O, N}, 0},  // CreateFieldOp
    {0x5B, 0x20, 2, {N, O}, 0},  // LoadOp
    {0x5B, 0x23, 2, {O, W}, 0},  // AcquireOp
    {0x5B, 0x32, 3, {B, D, O}, 0},  // FatalOp
    // Added for later ACPI versions: External (ACPI 6.0, section 20.2.5.2).
    {0x15, 0x00, 3, {N, B, B}, 0},  // ExternalOp
};

constexpr const CHAR8* kAmlOpcodeNames[kAmlOpcodeCount] = {
    "ScopeOp",
    "MethodOp",
    "DeviceOp",
    "ProcessorOp",
    "PowerResOp",
    "ThermalZoneOp",
    "AliasOp",
    "NameOp",
    "MutexOp",
    "EventOp",
    "OpRegionOp",
    "DataRegionOp",
    "PackageOp",
    "VarPackageOp",
    "IfOp",
    "ElseOp",
    "WhileOp",
    "BufferOp",
    "FieldOp",
    "IndexFieldOp",
    "BankFieldOp",
    "DualNamePrefix",
    "MultiNamePrefix",
    "NameChar",
    "NameChar",
    "NameChar",
    "NameChar",
    "NameChar",
    "NameChar",
    "NameChar",
    "NameChar",
    "NameChar",
    "NameChar",
    "NameChar",
    "NameChar",
    "NameChar",
    "NameChar",
    "NameChar",
    "NameChar",
    "NameChar",
    "NameChar",
    "NameChar",
    "NameChar",
    "NameChar",
    "NameChar",
    "NameChar",
    "NameChar",
    "NameChar",
    "NameChar",
    "RootChar",
    "ParentPrefixChar",
    "NameChar",
    "BytePrefix",
    "WordPrefix",
    "DWordPrefix",
    "StringPrefix",
    "QWordPrefix",
    "ZeroOp",
    "OneOp",
    "Local0Op",
    "Local1Op",
    "Local2Op",
    "Local3Op",
    "Local4Op",
    "Local5Op",
    "Local6Op",
    "Local7Op",
    "Arg0Op",
    "Arg1Op",
    "Arg2Op",
    "Arg3Op",
    "Arg4Op",
    "Arg5Op",
    "Arg6Op",
    "RevisionOp",
    "DebugOp",
    "TimerOp",
    "ContinueOp",
    "NoopOp",
    "BreakOp",
    "BreakPointOp",
    "OnesOp",
    "RefOfOp",
    "IncrementOp",
    "DecrementOp",
    "DerefOfOp",
    "SizeOfOp",
    "ObjectTypeOp",
    "LnotOp",
    "ReturnOp",
    "StallOp",
    "SleepOp",
    "SignalOp",
    "ResetOp",
    "ReleaseOp",
    "UnloadOp",
    "StoreOp",
    "NotOp",
    "FindSetLeftBitOp",
    "FindSetRightBitOp",
    "NotifyOp",
    "LandOp",
    "LorOp",
    "LEqualOp",
    "LGreaterOp",
    "LLessOp",
    "ToBufferOp",
    "ToDecimalStringOp",
    "ToHexStringOp",
    "ToIntegerOp",
    "CopyObjectOp",
    "CondRefOfOp",
    "WaitOp",
    "FromBCDOp",
    "ToBCDOp",
    "AddOp",
    "ConcatOp",
    "SubtractOp",
    "MultiplyOp",
    "ShiftLeftOp",
    "ShiftRightOp",
    "AndOp",
    "NandOp",
    "OrOp",
    "NorOp",
    "XorOp",
    "ConcatResOp",
    "ModOp",
    "IndexOp",
    "ToStringOp",
    "MidOp",
    "DivideOp",
    "LoadTableOp",
    "MatchOp",
    "CreateDWordFieldOp",
    "CreateWordFieldOp",
    "CreateByteFieldOp",
    "CreateBitFieldOp",
    "CreateQWordFieldOp",
    "CreateFieldOp",
    "LoadOp",
    "AcquireOp",
    "FatalOp",
    "ExternalOp",
};
// clang-format on

namespace {

// Row index + 1 per opcode byte; 0 for none. kPrimaryIndex covers single-byte opcodes,
// kExtendedIndex the second byte of 0x5B opcodes.
using OpcodeIndex = std::array<UINT8, 256>;

constexpr OpcodeIndex BuildIndex(bool extended) {
  OpcodeIndex index{};
  for (UINTN i = 0; i < kAmlOpcodeCount; ++i) {
    const AmlOpcodeInfo& row = kAmlOpcodeTable[i];
    if ((row.opcode == kAmlExtOpPrefix) == extended)
      index[extended ? row.subOpcode : row.opcode] = static_cast<UINT8>(i + 1);
  }
  return index;
}

constexpr OpcodeIndex kPrimaryIndex = BuildIndex(false);
constexpr OpcodeIndex kExtendedIndex = BuildIndex(true);
static_assert(kAmlOpcodeCount < 255);
static_assert(kPrimaryIndex[kAmlExtOpPrefix] == 0, "0x5B is only a prefix");

}  // namespace

const AmlOpcodeInfo* AmlOpcodeFind(const UINT8* bytes, UINTN room) {
  if (bytes == nullptr || room == 0) return nullptr;
  UINT8 slot;
  if (bytes[0] == kAmlExtOpPrefix) {
    if (room < 2) return nullptr;
    slot = kExtendedIndex[bytes[1]];
  } else {
    slot = kPrimaryIndex[bytes[0]];
  }
  return slot == 0 ? nullptr : &kAmlOpcodeTable[slot - 1];
}

const CHAR8* AmlOpcodeName(const AmlOpcodeInfo* row) {
  if (row < kAmlOpcodeTable || row >= kAmlOpcodeTable + kAmlOpcodeCount) return "?";
  return kAmlOpcodeNames[row - kAmlOpcodeTable];
}
