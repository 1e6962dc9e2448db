/*
 * Decodes AML encodings strictly within a given room of bytes: PkgLengths, NameStrings, and the
 * options of one object as laid out by its opcode row's formats. ObjectParse is the core: it reads
 * the opcode, then an optional PkgLength that narrows the end, then operands in row order through
 * TermParse. TermParse recurses back into ObjectParse for operands that are nested objects, one
 * depth level per nesting. Each public entry point is one ObjectParse pass starting at depth 0.
 * AmlOptionParse stops at one option or runs to the full size; AmlObjectDecode, AmlBodyStart and
 * AmlOptionWrite build on it, and AmlObjectScan keeps every operand from its pass.
 */
#include "acpi_table_manager/aml/aml_decode.h"

#include "support/lib/mem.h"

namespace {

constexpr UINT8 kRootChar = '\\';
constexpr UINT8 kParentPrefixChar = '^';
constexpr UINT8 kDualNamePrefix = 0x2E;
constexpr UINT8 kMultiNamePrefix = 0x2F;

bool LeadNameChar(UINT8 c) { return (c >= 'A' && c <= 'Z') || c == '_'; }
bool NameChar(UINT8 c) { return LeadNameChar(c) || (c >= '0' && c <= '9'); }

// An opcode behind the extended prefix takes two bytes, every other opcode one.
UINTN OpcodeSize(const UINT8* bytes) { return bytes[0] == kAmlExtOpPrefix ? 2 : 1; }

// Declared ahead because TermParse and ObjectParse call each other for nested terms.
EFI_STATUS ObjectParse(const AmlOpcodeInfo* row, const UINT8* bytes, UINTN room, UINTN index, AmlOption* option,
                       AmlOption* operands, UINT32* parsed, UINT32 depth);

// Type, data and size of an operand of `format` at `at`, within `room` bytes. `depth` is
// the nesting of the object the operand belongs to.
EFI_STATUS TermParse(UINT32 format, const UINT8* at, UINTN room, AmlOption* term, UINT32 depth) {
  term->data = at;
  switch (format) {
    case kAmlUint8:
    case kAmlUint16:
    case kAmlUint32:
    case kAmlUint64:
      term->type = EFI_ACPI_DATA_TYPE_UINT;
      // The width is 2 to the power of the format's distance from kAmlUint8; the DWord tests
      // expect 4 bytes. It is checked against the room only at the end.
      term->size = UINTN{1} << (format - kAmlUint8);
      break;
    case kAmlName:
      term->type = EFI_ACPI_DATA_TYPE_NAME_STRING;
      if (EfiError(AmlNameLength(at, room, &term->size))) return EFI_INVALID_PARAMETER;
      break;
    case kAmlString: {
      term->type = EFI_ACPI_DATA_TYPE_STRING;
      UINTN n = 0;
      while (n < room && at[n] != 0) ++n;
      if (n == room) return EFI_INVALID_PARAMETER;  // no terminator within the room
      term->size = n + 1;
      break;
    }
    case kAmlObject: {
      const AmlOpcodeInfo* nested = AmlOpcodeFind(at, room);
      if (nested == nullptr) return EFI_INVALID_PARAMETER;
      // A name reference is reported as a NameString, not as a child, and does not recurse.
      if ((nested->attributes & kAmlIsNameChar) != 0) {
        // A name reference (or a method invocation, whose arguments follow as terms of
        // their own).
        term->type = EFI_ACPI_DATA_TYPE_NAME_STRING;
        if (EfiError(AmlNameLength(at, room, &term->size))) return EFI_INVALID_PARAMETER;
        break;
      }
      // The check comes before recursing, so the bound holds however long the chain is. A
      // top-level object starts at depth 0, and each nested object is parsed one level deeper. A
      // chain of 64 IncrementOps reaches Local0 at depth 64 and decodes; a 65th IncrementOp would
      // be parsed at depth 64, and its operand is refused here.
      if (depth >= kAmlMaxTermDepth) return EFI_INVALID_PARAMETER;
      AmlOption whole{};
      UINT32 unused = 0;
      // The nested object is measured with a full-size query; refusing a size of 0 keeps every
      // term advancing the cursor.
      if (EfiError(ObjectParse(nested, at, room, kAmlFullSize, &whole, nullptr, &unused, depth + 1)) || whole.size == 0)
        return EFI_INVALID_PARAMETER;
      term->type = EFI_ACPI_DATA_TYPE_CHILD;
      term->size = whole.size;
      break;
    }
    default:  // the opcode itself or no format: not an operand
      return EFI_INVALID_PARAMETER;
  }
  // Catches fixed-width constants and names that run past the room, such as a DWord with only
  // three bytes left.
  return term->size > room ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

// Parses the object at `bytes` up to option `index` (all operands for kAmlFullSize).
// When `operands` is given, the options of the operands passed on the way are stored in
// it and their number in *parsed.
EFI_STATUS ObjectParse(const AmlOpcodeInfo* row, const UINT8* bytes, UINTN room, UINTN index, AmlOption* option,
                       AmlOption* operands, UINT32* parsed, UINT32 depth) {
  *parsed = 0;
  if (room == 0) return EFI_INVALID_PARAMETER;
  // A row of NameString characters has no opcode or operands of its own, so only the full-size
  // query is answered, with the NameString's length.
  if ((row->attributes & kAmlIsNameChar) != 0) {
    if (index != kAmlFullSize) return EFI_INVALID_PARAMETER;
    UINTN size = 0;
    if (EfiError(AmlNameLength(bytes, room, &size))) return EFI_INVALID_PARAMETER;
    *option = {EFI_ACPI_DATA_TYPE_NAME_STRING, bytes, size};
    return EFI_SUCCESS;
  }

  const UINTN opcodeSize = OpcodeSize(bytes);
  if (opcodeSize > room) return EFI_INVALID_PARAMETER;
  // Option 0 is the opcode and needs no further decoding.
  if (index == 0) {
    *option = {EFI_ACPI_DATA_TYPE_OPCODE, bytes, opcodeSize};
    return EFI_SUCCESS;
  }

  const UINT8* end = bytes + room;
  const UINT8* cursor = bytes + opcodeSize;
  const bool hasPkgLength = (row->attributes & kAmlHasPkgLength) != 0;
  UINTN pkgLength = 0;
  if (hasPkgLength) {
    const UINTN n = AmlPkgLengthRead(cursor, room - opcodeSize, &pkgLength);
    // The claimed length must fit in what follows the opcode: a Device whose PkgLength claims one
    // byte more than exists is refused. From here on, operands are bounded by the PkgLength, not
    // by the room.
    if (n == 0 || pkgLength > room - opcodeSize) return EFI_INVALID_PARAMETER;
    end = bytes + opcodeSize + pkgLength;
    // The length counts its own bytes: one shorter than its encoding leaves the operands
    // beyond the end.
    if (pkgLength < n) return EFI_INVALID_PARAMETER;
    cursor += n;
  }

  // Operands are read in row order and the loop also stops at the end. For a full-size query, an
  // object cut by the room therefore ends after its last whole operand: Store with only One in two
  // bytes gets size 2.
  for (UINT32 i = 1; i <= row->operandCount && i <= index && cursor < end; ++i) {
    AmlOption term{};
    if (EfiError(TermParse(row->formats[i - 1], cursor, static_cast<UINTN>(end - cursor), &term, depth)))
      return EFI_INVALID_PARAMETER;
    if (i == index) {
      *option = term;
      return EFI_SUCCESS;
    }
    // Options passed on the way are kept for AmlObjectScan, which reads names and the body start
    // from them.
    if (operands != nullptr) operands[i - 1] = term;
    *parsed = i;
    cursor += term.size;
  }
  // The operand asked for lies at or beyond the end, or does not exist.
  if (index != kAmlFullSize) return EFI_INVALID_PARAMETER;

  *option = {EFI_ACPI_DATA_TYPE_NONE, bytes,
             hasPkgLength ? opcodeSize + pkgLength : static_cast<UINTN>(cursor - bytes)};
  return EFI_SUCCESS;
}

}  // namespace

UINTN AmlPkgLengthRead(const UINT8* bytes, UINTN room, UINTN* length) {
  // Returning 0 doubles as the error, since a valid encoding is never 0 bytes long.
  if (bytes == nullptr || length == nullptr || room == 0) return 0;
  const UINT8 lead = bytes[0];
  // The top two bits of the lead byte count the bytes that follow it, 0 to 3.
  const UINTN follow = lead >> 6;
  // The encoding needs follow + 1 bytes: a lead of 0x80 (two following bytes) with room 2 is
  // refused.
  if (follow >= room) return 0;
  if (follow == 0) {
    *length = lead & 0x3F;
    return 1;
  }
  // At most 4 + 3 * 8 = 28 bits: no overflow.
  UINTN value = lead & 0x0F;
  // With following bytes, only the low four bits of the lead are length bits, and each following
  // byte adds eight higher bits. Example: 0x8A 0x34 0x12 gives 0xA | 0x340 | 0x12000 = 0x1234A,
  // and the function returns 3.
  for (UINTN k = 1; k <= follow; ++k) value |= static_cast<UINTN>(bytes[k]) << (4 + 8 * (k - 1));
  *length = value;
  return follow + 1;
}

EFI_STATUS AmlNameLength(const UINT8* bytes, UINTN room, UINTN* size) {
  if (bytes == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
  UINTN at = 0;
  // A RootChar excludes parent prefixes; otherwise any number of '^' may lead.
  if (room > 0 && bytes[0] == kRootChar) {
    at = 1;
  } else {
    while (at < room && bytes[at] == kParentPrefixChar) ++at;
  }
  // The prefixes must leave at least one byte, so a lone root, "^^^" or an empty room are refused.
  if (at >= room) return EFI_INVALID_PARAMETER;

  UINTN segments = 1;
  const UINT8 c = bytes[at];
  if (c == kDualNamePrefix) {
    segments = 2;
    at += 1;
  } else if (c == kMultiNamePrefix) {
    // The prefix and its count byte must both lie within the room.
    if (room - at < 2) return EFI_INVALID_PARAMETER;
    segments = bytes[at + 1];
    // A multi-segment name carries 1 to 255 segments (ACPI 6.5 section 20.2.2).
    if (segments == 0) return EFI_INVALID_PARAMETER;
    at += 2;
  } else if (c == 0) {
    // NullName after RootChar or after parent prefixes names the root or an enclosing
    // scope ("Notify (^, 0)" in real tables); a NullName alone is no name here.
    if (at == 0) return EFI_INVALID_PARAMETER;
    *size = at + 1;
    return EFI_SUCCESS;
  }

  // Each segment is four characters: a letter or '_' first, then letters, digits or '_'. Example:
  // a dual name after a root is 1 + 1 + 2 * 4 = 10 bytes.
  for (UINTN s = 0; s < segments; ++s) {
    if (room - at < 4) return EFI_INVALID_PARAMETER;
    if (!LeadNameChar(bytes[at]) || !NameChar(bytes[at + 1]) || !NameChar(bytes[at + 2]) || !NameChar(bytes[at + 3]))
      return EFI_INVALID_PARAMETER;
    at += 4;
  }
  *size = at;
  return EFI_SUCCESS;
}

EFI_STATUS AmlOptionParse(const AmlOpcodeInfo* row, const UINT8* bytes, UINTN room, UINTN index, AmlOption* option) {
  if (row == nullptr || bytes == nullptr || option == nullptr) return EFI_INVALID_PARAMETER;
  UINT32 parsed = 0;
  // Public queries start at depth 0 and do not collect the operands passed on the way.
  return ObjectParse(row, bytes, room, index, option, nullptr, &parsed, 0);
}

EFI_STATUS AmlObjectDecode(const UINT8* bytes, UINTN room, AmlObject* object) {
  if (bytes == nullptr || object == nullptr) return EFI_INVALID_PARAMETER;
  const AmlOpcodeInfo* row = AmlOpcodeFind(bytes, room);
  // A bare NameString is not an object of its own here, so it cannot be decoded as one.
  if (row == nullptr || (row->attributes & kAmlIsNameChar) != 0) return EFI_INVALID_PARAMETER;
  AmlOption whole{};
  if (EfiError(AmlOptionParse(row, bytes, room, kAmlFullSize, &whole)) || whole.size == 0) return EFI_INVALID_PARAMETER;
  *object = {bytes, whole.size, row};
  return EFI_SUCCESS;
}

EFI_STATUS AmlBodyStart(const AmlObject& object, const UINT8** body) {
  if (object.start == nullptr || object.row == nullptr || body == nullptr) return EFI_INVALID_PARAMETER;
  if ((object.row->attributes & kAmlHasChildObj) == 0) return EFI_INVALID_PARAMETER;
  // The last operand's end is where the body begins; with no operands, option 0 is the opcode.
  AmlOption last{};
  if (EfiError(AmlOptionParse(object.row, object.start, object.size, object.row->operandCount, &last)))
    return EFI_INVALID_PARAMETER;
  const UINT8* start = last.data + last.size;
  if (object.row->operandCount == 0 && (object.row->attributes & kAmlHasPkgLength) != 0) {
    // The option is the opcode itself: step over the PkgLength that follows it.
    UINTN length = 0;
    // The room for the PkgLength is what remains of the object after the opcode.
    const UINTN n = AmlPkgLengthRead(start, object.size - last.size, &length);
    if (n == 0) return EFI_INVALID_PARAMETER;
    start += n;
  }
  // A body start past the object's end means the operands overran the object.
  if (start > object.start + object.size) return EFI_INVALID_PARAMETER;
  *body = start;
  return EFI_SUCCESS;
}

EFI_STATUS AmlObjectOption(const AmlObject& object, UINTN index, AmlOption* option) {
  if (object.start == nullptr || object.row == nullptr || option == nullptr) return EFI_INVALID_PARAMETER;
  if (index > object.row->operandCount) {  // kAmlFullSize included: callers only see options
    // Data and size are left as the caller had them.
    option->type = EFI_ACPI_DATA_TYPE_NONE;
    return EFI_SUCCESS;
  }
  return AmlOptionParse(object.row, object.start, object.size, index, option);
}

EFI_STATUS AmlOptionWrite(UINT8* start, UINTN objectSize, const AmlOpcodeInfo* row, UINTN index, const VOID* data,
                          UINTN size) {
  if (start == nullptr || row == nullptr || (data == nullptr && size != 0)) return EFI_INVALID_PARAMETER;
  if (index > row->operandCount) return EFI_INVALID_PARAMETER;
  AmlOption option{};
  // An option must exist and decode within the object before anything is written.
  if (EfiError(AmlOptionParse(row, start, objectSize, index, &option)) || option.type == EFI_ACPI_DATA_TYPE_NONE)
    return EFI_INVALID_PARAMETER;
  // Checked before the copy, so a value that is too wide leaves the AML unchanged.
  if (size > option.size) return EFI_BAD_BUFFER_SIZE;
  MemMove(const_cast<UINT8*>(option.data), data, size);
  return EFI_SUCCESS;
}

EFI_STATUS AmlObjectScan(const UINT8* bytes, UINTN room, AmlObjectLayout* layout) {
  if (bytes == nullptr || layout == nullptr) return EFI_INVALID_PARAMETER;
  const AmlOpcodeInfo* row = AmlOpcodeFind(bytes, room);
  if (row == nullptr || (row->attributes & kAmlIsNameChar) != 0) return EFI_INVALID_PARAMETER;
  // Sized by kAmlMaxOperands, which every row's operand count must not exceed.
  AmlOption operands[kAmlMaxOperands] = {};
  AmlOption whole{};
  UINT32 parsed = 0;
  if (EfiError(ObjectParse(row, bytes, room, kAmlFullSize, &whole, operands, &parsed, 0)) || whole.size == 0)
    return EFI_INVALID_PARAMETER;

  *layout = {{bytes, whole.size, row}, nullptr, 0, nullptr};
  // Searched from the last parsed operand down, so the highest-index NameString wins: an Alias
  // yields its second name. Only operands whose format is kAmlName count; name references in
  // object operands do not.
  for (UINT32 i = parsed; i > 0; --i) {
    if (row->formats[i - 1] == kAmlName) {
      layout->name = operands[i - 1].data;
      layout->nameSize = operands[i - 1].size;
      break;
    }
  }
  if ((row->attributes & kAmlHasChildObj) != 0) {
    if (row->operandCount == 0) {
      // Only ElseOp: the body follows the opcode and its PkgLength.
      UINTN length = 0;
      const UINTN opcodeSize = OpcodeSize(bytes);
      const UINTN n = AmlPkgLengthRead(bytes + opcodeSize, whole.size - opcodeSize, &length);
      // If the PkgLength does not decode, the body stays null.
      if (n != 0) layout->body = bytes + opcodeSize + n;
    } else if (parsed == row->operandCount) {
      // Only when every operand decoded; otherwise the body stays null.
      layout->body = operands[parsed - 1].data + operands[parsed - 1].size;
    }
  }
  return EFI_SUCCESS;
}
