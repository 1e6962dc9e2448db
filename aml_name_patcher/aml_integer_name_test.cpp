// Finding the first NameOp declaration of an integer name in a table's AML.
#include "aml_name_patcher/aml_integer_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "aml_name_patcher/dsdt_integer_name_patch.h"

namespace {

using Bytes = std::vector<UINT8>;

// A DSDT: the 36-byte header (Length set, other fields as given) followed by `aml`.
Bytes Dsdt(const Bytes& aml, const Bytes& headerTail = {}) {
  // Signature, four Length bytes filled in below, revision 2 at offset 8 and a zero at offset 9.
  // headerTail starts at offset 10.
  Bytes t = {'D', 'S', 'D', 'T', 0, 0, 0, 0, 2, 0};
  t.insert(t.end(), headerTail.begin(), headerTail.end());
  // Pads the header to exactly 36 bytes. Bytes(26, 0x08) fills offsets 10..35, so the header's
  // last byte is 0x08.
  t.resize(36, 0);
  t.insert(t.end(), aml.begin(), aml.end());
  const UINT32 length = static_cast<UINT32>(t.size());
  // Length is stored little-endian at offset 4 and covers the header plus the AML.
  for (int i = 0; i < 4; ++i) t[4 + i] = static_cast<UINT8>(length >> (8 * i));
  return t;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const Bytes kEpnb = {'E', 'P', 'N', 'B'};
const Bytes kName = {0x08};
// Prefix 0x0C and four data bytes; kWordValue is prefix 0x0B and two data bytes.
const Bytes kDWordValue = {0x0C, 0x00, 0x00, 0xFF, 0xFF};
const Bytes kWordValue = {0x0B, 0xFF, 0xFF};

struct Case {
  const char* what;
  Bytes table;
  UINTN size;
  EFI_STATUS status;
  // The offset of the first data byte. For a bare declaration it is 36 + NameOp 1 + name 4 +
  // prefix 1 = 36 + 6.
  UINTN valueOffset;  // for EFI_SUCCESS
};

TEST(AmlIntegerNameFind, FirstNameOpDeclarationDecides) {
  // In the method row, the earlier EPNB follows 0xA4, not 0x08, so the declaration after it
  // counts: 36 + 8 method bytes + 4 + NameOp 1 + name 4 + prefix 1. In "BytePrefix first", the
  // later valid DWord declaration is never reached.
  const Case cases[] = {
      {"DWord declaration, size 4", Dsdt(Cat({kName, kEpnb, kDWordValue})), 4, EFI_SUCCESS, 36 + 6},
      {"Word declaration, size 2", Dsdt(Cat({kName, kEpnb, kWordValue})), 2, EFI_SUCCESS, 36 + 6},
      {"declaration after other AML", Dsdt(Cat({{0x10, 0x05, '_', 'S', 'B', '_'}, kName, kEpnb, kDWordValue})), 4,
       EFI_SUCCESS, 36 + 6 + 6},
      {"BytePrefix first, DWord later",
       Dsdt(Cat({{0x10, 0x0A, '_', 'S', 'B', '_'}, kName, kEpnb, {0x0A, 0x12}, kName, kEpnb, kDWordValue})), 4,
       EFI_BAD_BUFFER_SIZE, 0},
      {"reference in a method before the declaration",
       Dsdt(Cat({{0x14, 0x0B, 'G', 'E', 'T', 'B', 0x00, 0xA4}, kEpnb, kName, kEpnb, kDWordValue})), 4, EFI_SUCCESS,
       36 + 8 + 4 + 1 + 4 + 1},
      {"DWord declaration, size 2", Dsdt(Cat({kName, kEpnb, kDWordValue})), 2, EFI_BAD_BUFFER_SIZE, 0},
      {"Word declaration, size 4", Dsdt(Cat({kName, kEpnb, kWordValue})), 4, EFI_BAD_BUFFER_SIZE, 0},
      {"QWord declaration, size 4", Dsdt(Cat({kName, kEpnb, {0x0E, 1, 2, 3, 4, 5, 6, 7, 8}})), 4, EFI_BAD_BUFFER_SIZE,
       0},
      {"Zero constant", Dsdt(Cat({kName, kEpnb, {0x00}, {0, 0, 0, 0}})), 4, EFI_BAD_BUFFER_SIZE, 0},
      {"Ones constant", Dsdt(Cat({kName, kEpnb, {0xFF}, {0, 0, 0, 0}})), 4, EFI_BAD_BUFFER_SIZE, 0},
      {"a package, not an integer", Dsdt(Cat({kName, kEpnb, {0x12, 0x03, 0x01, 0x00}})), 4, EFI_BAD_BUFFER_SIZE, 0},
      {"size with no integer prefix", Dsdt(Cat({kName, kEpnb, {0x0A, 0x12}})), 1, EFI_BAD_BUFFER_SIZE, 0},
      {"size 8", Dsdt(Cat({kName, kEpnb, {0x0E, 1, 2, 3, 4, 5, 6, 7, 8}})), 8, EFI_BAD_BUFFER_SIZE, 0},
      {"name never declared", Dsdt(Cat({kName, {'E', 'P', 'N', 'L'}, kWordValue})), 4, EFI_NOT_FOUND, 0},
      {"name only referenced", Dsdt(Cat({{0xA4}, kEpnb})), 4, EFI_NOT_FOUND, 0},
      {"no AML at all", Dsdt({}), 4, EFI_NOT_FOUND, 0},
      {"declaration cut off inside the name", Dsdt(Cat({kName, {'E', 'P', 'N'}})), 4, EFI_NOT_FOUND, 0},
      {"declaration ends the table", Dsdt(Cat({kName, kEpnb})), 4, EFI_BAD_BUFFER_SIZE, 0},
      {"value cut off by the table's end", Dsdt(Cat({kName, kEpnb, {0x0C, 0x00, 0x00, 0xFF}})), 4, EFI_BAD_BUFFER_SIZE,
       0},
      // Checksum byte 0x08 followed by the OEMID "EPNB..": header fields, not AML.
      {"NameOp and name inside the header", Dsdt({}, {0x08, 'E', 'P', 'N', 'B', 0x0C, 0, 0, 0, 0}), 4, EFI_NOT_FOUND,
       0},
      // The header's last byte is 0x08 and the AML starts with the name.
      {"NameOp in the header, name in the AML", Dsdt(Cat({kEpnb, kDWordValue}), Bytes(26, 0x08)), 4, EFI_NOT_FOUND, 0},
  };
  for (const Case& c : cases) {
    const AmlIntegerNameSite site = AmlIntegerNameFind(c.table.data(), c.table.size(), AmlName32("EPNB"), c.size);
    EXPECT_EQ(c.status, site.status) << c.what;
    if (c.status == EFI_SUCCESS) {
      EXPECT_EQ(c.valueOffset, site.valueOffset) << c.what;
      // The byte before the value must be the prefix matching the requested size.
      EXPECT_EQ(c.size == 4 ? 0x0C : 0x0B, c.table[site.valueOffset - 1]) << c.what;
    }
  }
}

TEST(AmlIntegerNameFind, TheLengthGivenBoundsTheScan) {
  // The declaration lies beyond the length the caller passes (a table whose Length is
  // shorter than its buffer): it is not seen, and nothing past the length is read.
  const Bytes table = Dsdt(Cat({{0xA3, 0xA3}, kName, kEpnb, kDWordValue}));
  // This table is 48 bytes: prefix at 43, data 44..47, so the full length fits four data bytes.
  EXPECT_EQ(EFI_SUCCESS, AmlIntegerNameFind(table.data(), table.size(), AmlName32("EPNB"), 4).status);
  // With length 47, only 3 data bytes remain after the prefix, fewer than size 4.
  EXPECT_EQ(EFI_BAD_BUFFER_SIZE, AmlIntegerNameFind(table.data(), table.size() - 1, AmlName32("EPNB"), 4).status);
  // With length 42, the name at 39 would need bytes up to 42, so the loop stops before it.
  EXPECT_EQ(EFI_NOT_FOUND, AmlIntegerNameFind(table.data(), 36 + 2 + 1 + 3, AmlName32("EPNB"), 4).status);
  // Shorter than header, NameOp and name together, so the function returns before scanning.
  EXPECT_EQ(EFI_NOT_FOUND, AmlIntegerNameFind(table.data(), 20, AmlName32("EPNB"), 4).status);
  EXPECT_EQ(EFI_NOT_FOUND, AmlIntegerNameFind(nullptr, 100, AmlName32("EPNB"), 4).status);
}

TEST(AmlName32, CharactersInTableByteOrder) {
  // The first character lands in the low byte: 'E' (0x45) is the lowest.
  EXPECT_EQ(0x424E5045u, AmlName32("EPNB"));
  EXPECT_EQ(0x4C564E50u, AmlName32("PNVL"));
}

}  // namespace
