/*
 * Table-driven tests for the decoders, each case giving bytes, a room and the expected size,
 * option or failure. Input comes from the amltest builders or from raw byte strings made by R.
 * Objects are often decoded at an offset inside a larger object to reach a nested term. The tests
 * pin exact byte counts, refusals at the edge of the room, the nesting bound, body offsets,
 * defining names and the in-place option write.
 */
#include "acpi_table_manager/aml/aml_decode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "acpi_table_manager/aml/aml_builder.h"

namespace {

using amltest::Bytes;
using Raw = std::basic_string<UINT8>;

// Builds raw bytes from small integer literals, truncating each to 8 bits.
Raw R(std::initializer_list<int> v) {
  Raw r;
  for (int b : v) r.push_back(static_cast<UINT8>(b));
  return r;
}
// The explicit length keeps embedded NUL bytes, such as a NullName in "\\\0", which a C-string
// read would cut off.
Raw R(const char* s, std::size_t n) { return Raw(reinterpret_cast<const UINT8*>(s), n); }

TEST(AmlPkgLength, DecodesOneToFourBytesWithinTheRoom) {
  struct Case {
    Raw bytes;
    UINTN room;
    UINTN count;  // 0: refused
    UINTN length;
  };
  // Each case gives the bytes, the room, the encoding size (0 when refused) and the length.
  // Example: 0x41 0x23 has one following byte, so the length is 0x1 | 0x23 << 4 = 0x231. For 0x70,
  // bits 4-5 are ignored, so the length is 0xFF << 4 = 0xFF0. 0x80 needs three bytes but the room
  // is 2.
  const Case cases[] = {
      {R({0x00}), 1, 1, 0},
      {R({0x3F}), 1, 1, 63},
      {R({0x41, 0x23}), 2, 2, 0x231},
      {R({0x4F, 0xFF}), 2, 2, 0xFFF},
      {R({0x80, 0x00, 0x01}), 3, 3, 0x1000},
      {R({0x8A, 0x34, 0x12}), 3, 3, 0x1234A},
      {R({0xCF, 0xFF, 0xFF, 0xFF}), 4, 4, 0x0FFFFFFF},  // the largest: 28 bits
      {R({0x70, 0xFF, 0xFF, 0xFF}), 4, 2, 0xFF0},       // bits 4-5 of the lead byte are not length bits
      {R({0x80, 0x01, 0x02}), 2, 0, 0},                 // the third byte lies outside the room
      {R({0xC0, 0x01, 0x02, 0x03}), 3, 0, 0},
      {R({0x05}), 0, 0, 0},
  };
  for (const Case& c : cases) {
    // A sentinel that must survive any refused decode, proving *length is written only on success.
    UINTN length = 0xDEAD;
    EXPECT_EQ(c.count, AmlPkgLengthRead(c.bytes.data(), c.room, &length)) << testing::PrintToString(c.bytes);
    EXPECT_EQ(c.count == 0 ? 0xDEAD : c.length, length) << testing::PrintToString(c.bytes);
  }
}

TEST(AmlNameLength, RootParentNullDualAndMultiNames) {
  struct Case {
    const char* what;
    Raw bytes;
    UINTN size;  // 0: EFI_INVALID_PARAMETER
  };
  // Sizes add prefixes and segments. A multi name with three segments is 1 + 1 + 3 * 4 = 14 bytes;
  // with only 13 bytes the last segment is cut. A NullName counts only after a root or a parent
  // prefix.
  const Case cases[] = {
      {"one segment", R("ABCD", 4), 4},
      {"segment with digits and underscore", R("_T_0", 4), 4},
      {"root and a segment", R("\\_SB_", 5), 5},
      {"root and NullName", R("\\\0", 2), 2},
      {"two parent prefixes and a segment", R("^^PCI0", 6), 6},
      {"two parent prefixes and NullName: the enclosing scope", R("^^\0", 3), 3},
      {"NullName alone", R("\0", 1), 0},
      {"NullName alone in a larger room", R("\0ABCD", 5), 0},
      {"dual name", R("\\._SB_PCI0", 10), 10},
      {"multi name with three segments", R("/\x03_SB_PCI0LPCB", 14), 14},
      {"multi name with no segment", R("/\x00", 2), 0},
      {"multi name whose segments leave the room", R("/\x03_SB_PCI0LPC", 13), 0},
      {"multi name without its count", R("/", 1), 0},
      {"segment starting with a digit", R("1ABC", 4), 0},
      {"segment with a lower-case letter", R("ABcD", 4), 0},
      {"segment cut by the room", R("ABC", 3), 0},
      {"root alone", R("\\", 1), 0},
      {"parent prefixes filling the room", R("^^^", 3), 0},
      {"dual name with one segment in the room", R("._SB_PCI", 8), 0},
  };
  for (const Case& c : cases) {
    UINTN size = 0;
    const EFI_STATUS s = AmlNameLength(c.bytes.data(), c.bytes.size(), &size);
    if (c.size == 0) {
      EXPECT_EQ(EFI_INVALID_PARAMETER, s) << c.what;
    } else {
      EXPECT_EQ(EFI_SUCCESS, s) << c.what;
      EXPECT_EQ(c.size, size) << c.what;
    }
  }
}

// EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value; a
// failure yields a zeroed object.
AmlObject Decode(const Bytes& b, std::size_t offset = 0) {
  AmlObject o{};
  EXPECT_EQ(EFI_SUCCESS, AmlObjectDecode(b.data() + offset, b.size() - offset, &o));
  return o;
}

TEST(AmlOptions, DeviceAndNameOptions) {
  using namespace amltest;
  const Bytes device = Device("PCI0", Name("_ADR", {0x00}));
  const AmlObject d = Decode(device);
  EXPECT_EQ(device.size(), d.size);
  AmlOption o{};
  ASSERT_EQ(EFI_SUCCESS, AmlObjectOption(d, 0, &o));
  EXPECT_EQ(EFI_ACPI_DATA_TYPE_OPCODE, o.type);
  EXPECT_EQ(device.data(), o.data);
  // Device's opcode uses the two-byte extended form.
  EXPECT_EQ(2u, o.size);
  ASSERT_EQ(EFI_SUCCESS, AmlObjectOption(d, 1, &o));
  EXPECT_EQ(EFI_ACPI_DATA_TYPE_NAME_STRING, o.type);
  EXPECT_EQ(0, std::memcmp(o.data, "PCI0", 4));
  EXPECT_EQ(4u, o.size);

  const Bytes name = Name("ABCD", DWord(0x12345678));
  const AmlObject n = Decode(name);
  // One opcode byte, four name characters, then the value: a one-byte prefix and four data bytes,
  // 1 + 4 + 5 = 10.
  EXPECT_EQ(10u, n.size);
  ASSERT_EQ(EFI_SUCCESS, AmlObjectOption(n, 1, &o));
  EXPECT_EQ(EFI_ACPI_DATA_TYPE_NAME_STRING, o.type);
  EXPECT_EQ(4u, o.size);
  ASSERT_EQ(EFI_SUCCESS, AmlObjectOption(n, 2, &o));
  EXPECT_EQ(EFI_ACPI_DATA_TYPE_CHILD, o.type);
  // The value starts after the opcode and the name, at offset 5, and spans its prefix and data.
  EXPECT_EQ(name.data() + 5, o.data);
  EXPECT_EQ(5u, o.size);
  // Beyond the operand count: NONE with success, data and size untouched.
  AmlOption beyond{EFI_ACPI_DATA_TYPE_CHILD, name.data(), 77};
  ASSERT_EQ(EFI_SUCCESS, AmlObjectOption(n, 3, &beyond));
  EXPECT_EQ(EFI_ACPI_DATA_TYPE_NONE, beyond.type);
  EXPECT_EQ(name.data(), beyond.data);
  EXPECT_EQ(77u, beyond.size);
  // kAmlFullSize exceeds every operand count, so through AmlObjectOption it is treated as an
  // absent option, not as the size query.
  ASSERT_EQ(EFI_SUCCESS, AmlObjectOption(n, kAmlFullSize, &beyond));
  EXPECT_EQ(EFI_ACPI_DATA_TYPE_NONE, beyond.type);
  EXPECT_EQ(77u, beyond.size);
  // The constant itself: one operand of 4 bytes.
  const AmlObject constant = Decode(name, 5);
  ASSERT_EQ(EFI_SUCCESS, AmlObjectOption(constant, 1, &o));
  EXPECT_EQ(EFI_ACPI_DATA_TYPE_UINT, o.type);
  EXPECT_EQ(4u, o.size);

  // A value that is a name reference is a NameString, not a child.
  const Bytes reference = Name("ABCD", NameString("\\_SB.PCI0"));
  const AmlObject alias = Decode(reference);
  ASSERT_EQ(EFI_SUCCESS, AmlObjectOption(alias, 2, &o));
  EXPECT_EQ(EFI_ACPI_DATA_TYPE_NAME_STRING, o.type);
  // A root, the dual-name prefix, then two four-character segments: 1 + 1 + 8 = 10.
  EXPECT_EQ(10u, o.size);
  // A string operand counts its terminator.
  const Bytes abc = String("abc");
  const AmlObject text = Decode(abc);
  ASSERT_EQ(EFI_SUCCESS, AmlObjectOption(text, 1, &o));
  EXPECT_EQ(EFI_ACPI_DATA_TYPE_STRING, o.type);
  EXPECT_EQ(4u, o.size);
}

TEST(AmlOptions, FullSizeOfObjectsThatDoAndDoNotDecode) {
  using namespace amltest;
  struct Case {
    const char* what;
    Bytes bytes;
    UINTN size;  // 0: EFI_INVALID_PARAMETER
  };
  const Bytes method = Method("MTH0", 0, Cat({{0x70, 0x01, 0x60}, {0xA4, 0x60}}));  // Store (One, Local0) Return
  Bytes pastEnd = Device("DEV0", {});
  pastEnd[2] += 1;  // the PkgLength claims one byte more than there is
  Bytes shortPkg = Pkg({0x10}, Bytes(70, 'A'));
  shortPkg[1] = 0x41;  // a two-byte PkgLength of 1: shorter than its own two bytes
  shortPkg[2] = 0x00;
  // Store (One, Local0) takes 1 + 1 + 1 bytes and the method's PkgLength covers its whole body.
  // The nested Add takes 1 + 2 + 3 + 1 = 7 bytes. Trailing bytes after the Name are not counted.
  // The short PkgLength reads as 1 against its two encoding bytes.
  const Case cases[] = {
      {"method with a body", method, method.size()},
      {"object followed by more bytes", Cat({Name("ABCD", {0x01}), {0xA3, 0xA3}}), 6},
      {"nested terms", {0x72, 0x0A, 0x05, 0x0B, 0x00, 0x10, 0x60}, 7},  // Add (5, 0x1000, Local0)
      {"extended opcode without operands", {0x5B, 0x31}, 2},
      {"NameString character", {'A', 'B', 'C', 'D'}, 0},
      {"opcode not in the table", {0x16}, 0},
      {"PkgLength past the room", pastEnd, 0},
      {"PkgLength shorter than its own encoding", shortPkg, 0},
      {"string without its terminator", {0x0D, 'a', 'b'}, 0},
      {"DWord constant cut by the room", {0x0C, 0x01, 0x02, 0x03}, 0},
      {"term whose opcode is unknown", {0x70, 0x16, 0x60}, 0},
      {"invalid name operand", {0x08, 'A', 'B', '-', 'D', 0x01}, 0},
      // The last operand lies beyond the room: the object ends where the room ends.
      {"expression cut by the room", {0x70, 0x01}, 2},
  };
  for (const Case& c : cases) {
    AmlObject o{};
    const EFI_STATUS s = AmlObjectDecode(c.bytes.data(), c.bytes.size(), &o);
    if (c.size == 0) {
      EXPECT_EQ(EFI_INVALID_PARAMETER, s) << c.what;
    } else {
      ASSERT_EQ(EFI_SUCCESS, s) << c.what;
      EXPECT_EQ(c.size, o.size) << c.what;
    }
  }
}

TEST(AmlOptions, TermNestingIsBounded) {
  // IncrementOp of IncrementOp ... of Local0: each level nests one term deeper.
  auto chain = [](std::size_t increments) {
    // Each 0x75 nests the rest as its operand, ending in 0x60.
    Bytes b(increments, 0x75);
    b.push_back(0x60);
    return b;
  };
  AmlObject o{};
  // The 64th IncrementOp's operand is parsed at depth 64, which is still allowed; one more level
  // is refused.
  const Bytes deepest = chain(kAmlMaxTermDepth);
  ASSERT_EQ(EFI_SUCCESS, AmlObjectDecode(deepest.data(), deepest.size(), &o));
  EXPECT_EQ(deepest.size(), o.size);
  const Bytes tooDeep = chain(kAmlMaxTermDepth + 1);
  EXPECT_EQ(EFI_INVALID_PARAMETER, AmlObjectDecode(tooDeep.data(), tooDeep.size(), &o));
  // Far deeper than any stack would hold.
  const Bytes hostile = chain(1000000);
  EXPECT_EQ(EFI_INVALID_PARAMETER, AmlObjectDecode(hostile.data(), hostile.size(), &o));
}

TEST(AmlOptions, BodyStartsAfterTheLastOperand) {
  using namespace amltest;
  struct Case {
    const char* what;
    Bytes bytes;
    std::size_t body;  // offset of the first body byte
  };
  // Each offset adds the opcode, any PkgLength bytes and the operands before the body. A Method:
  // opcode, one PkgLength byte, a four-character name, a flags byte. A Device: two opcode bytes,
  // two PkgLength bytes (the body is 80 bytes), a 10-byte name. An If: opcode, PkgLength, then its
  // three-byte predicate.
  const Case cases[] = {
      {"method: after the flags", Method("MTH0", 0, {0xA3}), 1 + 1 + 4 + 1},
      {"device with a two-byte PkgLength", Device("\\_SB.PCI0", Bytes(80, 0xA3)), 2 + 2 + 10},
      {"else: after its PkgLength", Else({0xA3}), 2},
      {"if: after its predicate", If({0x93, 0x60, 0x01}, {0xA3}), 2 + 3},
      {"processor: after four operands", Pkg({0x5B, 0x83}, Cat({NameString("CPU0"), {1, 0x10, 0x04, 0, 0, 6}})),
       2 + 1 + 4 + 1 + 4 + 1},
      {"package: after the element count", Package(2, {0x01, 0x00}), 3},
  };
  for (const Case& c : cases) {
    const AmlObject o = Decode(c.bytes);
    const UINT8* body = nullptr;
    ASSERT_EQ(EFI_SUCCESS, AmlBodyStart(o, &body)) << c.what;
    EXPECT_EQ(c.body, static_cast<std::size_t>(body - c.bytes.data())) << c.what;
    AmlObjectLayout layout{};
    // AmlObjectScan must find the same body start and size in its single pass.
    ASSERT_EQ(EFI_SUCCESS, AmlObjectScan(c.bytes.data(), c.bytes.size(), &layout)) << c.what;
    EXPECT_EQ(body, layout.body) << c.what;
    EXPECT_EQ(o.size, layout.object.size) << c.what;
  }
  // Objects without a body have no body start.
  const Bytes name = Name("ABCD", {0x01});
  const UINT8* body = nullptr;
  // A Name's row has no body, so AmlBodyStart refuses it.
  EXPECT_EQ(EFI_INVALID_PARAMETER, AmlBodyStart(Decode(name), &body));
}

TEST(AmlOptions, ScanFindsTheDefiningName) {
  using namespace amltest;
  struct Case {
    const char* what;
    Bytes bytes;
    const char* name;  // null: none
  };
  // The name is returned as its raw encoding: the Device's name includes the root and the
  // dual-name prefix '.'. The field creation's last operand is the NameString after its two term
  // operands.
  const Case cases[] = {
      {"alias defines its second name", Cat({{0x06}, NameString("\\_SB.PCI0"), NameString("ALS0")}), "ALS0"},
      {"device", Device("\\_SB.DEV0", {}), "\\._SB_DEV0"},
      {"field creation names its last operand but does not define", Cat({{0x8A, 0x60, 0x01}, NameString("FLD0")}),
       "FLD0"},
      {"store has no name", {0x70, 0x01, 0x60}, nullptr},
  };
  for (const Case& c : cases) {
    AmlObjectLayout layout{};
    ASSERT_EQ(EFI_SUCCESS, AmlObjectScan(c.bytes.data(), c.bytes.size(), &layout)) << c.what;
    if (c.name == nullptr) {
      EXPECT_EQ(nullptr, layout.name) << c.what;
    } else {
      ASSERT_NE(nullptr, layout.name) << c.what;
      EXPECT_EQ(std::string(c.name), std::string(reinterpret_cast<const char*>(layout.name), layout.nameSize))
          << c.what;
    }
  }
}

TEST(AmlOptionWrite, OverwritesWithinTheOptionOnly) {
  using namespace amltest;
  Bytes name = Name("ABCD", DWord(0x11111111));
  // The DWord constant inside the Name, decoded on its own at offset 5.
  const AmlObject constant = Decode(name, 5);
  UINT8* start = name.data() + 5;
  const UINT32 value = 0xA5A55A5A;
  EXPECT_EQ(EFI_SUCCESS, AmlOptionWrite(start, constant.size, constant.row, 1, &value, 4));
  EXPECT_EQ(Cat({Name("ABCD", DWord(0xA5A55A5A))}), name);

  const UINT64 wide = 0x1122334455667788;
  const Bytes before = name;
  // Eight bytes do not fit in the four-byte option, and the AML stays as it was.
  EXPECT_EQ(EFI_BAD_BUFFER_SIZE, AmlOptionWrite(start, constant.size, constant.row, 1, &wide, 8));
  EXPECT_EQ(before, name);
  // The constant has one operand, so index 2 does not exist.
  EXPECT_EQ(EFI_INVALID_PARAMETER, AmlOptionWrite(start, constant.size, constant.row, 2, &value, 1));
  // A shorter value leaves the option's remaining bytes alone.
  const UINT16 half = 0xBEEF;
  // The expectation holds on a little-endian host: the two bytes of half become the low half of
  // the DWord.
  EXPECT_EQ(EFI_SUCCESS, AmlOptionWrite(start, constant.size, constant.row, 1, &half, 2));
  EXPECT_EQ(Cat({Name("ABCD", DWord(0xA5A5BEEF))}), name);
  // Even the opcode may be replaced: DWordPrefix becomes WordPrefix.
  const UINT8 word = 0x0B;
  // The option's bytes are replaced as they are; the four data bytes that follow are left
  // untouched.
  EXPECT_EQ(EFI_SUCCESS, AmlOptionWrite(start, constant.size, constant.row, 0, &word, 1));
  EXPECT_EQ(0x0B, name[5]);
}

}  // namespace
