/*
 * Checks the AML opcode table as a whole. Each row must be unique by opcode and sub-opcode, must
 * declare exactly as many operand formats as its operand count, and must be returned by
 * AmlOpcodeFind from its own bytes. The attribute groups have fixed sizes, and a lookup may read
 * only the bytes inside the room it is given.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>

#include "acpi_table_manager/aml/aml_opcode_table.h"

namespace {

TEST(AmlOpcodeTable, GroupsHaveTheirAttributesAndEveryOpcodeIsFoundAtItsRow) {
  // Rows are counted by their exact attributes value, so a row with an unexpected bit combination
  // shifts the counts checked after the loop.
  std::map<UINT32, int> perAttributes;
  std::set<std::pair<UINT8, UINT8>> seen;
  for (UINTN i = 0; i < kAmlOpcodeCount; ++i) {
    const AmlOpcodeInfo& row = kAmlOpcodeTable[i];
    ++perAttributes[row.attributes];
    // A repeated opcode and sub-opcode pair would leave one of the two rows unreachable by lookup.
    EXPECT_TRUE(seen.insert({row.opcode, row.subOpcode}).second) << AmlOpcodeName(&row) << " twice";
    EXPECT_LE(row.operandCount, kAmlMaxOperands);
    for (UINTN k = 0; k < kAmlMaxOperands; ++k) {
      // Formats are set exactly in the first operandCount slots and are kAmlNone after them; for
      // example, a two-operand row has slots 0 and 1 set and every later slot kAmlNone.
      EXPECT_EQ(k < row.operandCount, row.formats[k] != kAmlNone) << AmlOpcodeName(&row) << " operand " << k + 1;
      // kAmlOpcode may not appear among the operand formats of any row.
      EXPECT_NE(kAmlOpcode, row.formats[k]) << AmlOpcodeName(&row);
    }
    const UINT8 bytes[2] = {row.opcode, row.subOpcode};
    // Extended rows are looked up with both bytes and the others with the opcode alone, and the
    // lookup must return this very row, compared by address.
    EXPECT_EQ(&row, AmlOpcodeFind(bytes, row.opcode == kAmlExtOpPrefix ? 2 : 1)) << AmlOpcodeName(&row);
  }
  EXPECT_EQ(6, perAttributes[0x10005]);  // Scope, Method, Device, Processor, PowerRes, ThermalZone
  EXPECT_EQ(6, perAttributes[0x10000]);  // Alias, Name, Mutex, Event, OpRegion, DataRegion
  EXPECT_EQ(5, perAttributes[0x5]);      // Package, VarPackage, If, Else, While
  EXPECT_EQ(4, perAttributes[0x1]);      // Buffer, Field, IndexField, BankField
  EXPECT_EQ(31, perAttributes[0x2]);     // '.', '/', 'A'-'Z', '\', '^', '_'
  // 52 is the sum of the five group counts above (6 + 6 + 5 + 4 + 31); every remaining row must
  // carry no attribute bits at all.
  EXPECT_EQ(static_cast<int>(kAmlBaseOpcodeCount) + 1 - 52, perAttributes[0]);
}

TEST(AmlOpcodeTable, LookupNeedsTheWholeOpcodeInsideTheRoom) {
  struct Case {
    const char* what;
    std::basic_string<UINT8> bytes;
    UINTN room;
    const char* expected;  // null: no row
  };
  // The room is how many bytes lookup may read, so a two-byte opcode whose second byte lies past
  // the room is not found.
  const Case cases[] = {
      {"DeviceOp", {0x5B, 0x82}, 2, "DeviceOp"},
      {"0x5B with its second byte outside the room", {0x5B, 0x82}, 1, nullptr},
      {"0x5B followed by a byte that is no extended opcode", {0x5B, 0x00}, 2, nullptr},
      {"empty room", {0x10}, 0, nullptr},
      {"a byte no ACPI version defines", {0x16}, 1, nullptr},
      {"a digit only appears inside name segments", {'0'}, 1, nullptr},
      {"ExternalOp of ACPI 6.0", {0x15}, 1, "ExternalOp"},
      {"lead name character", {'_'}, 1, "NameChar"},
      {"Local7", {0x67}, 1, "Local7Op"},
      {"OnesOp", {0xFF}, 1, "OnesOp"},
  };
  for (const Case& c : cases) {
    const AmlOpcodeInfo* row = AmlOpcodeFind(c.bytes.data(), c.room);
    if (c.expected == nullptr) {
      EXPECT_EQ(nullptr, row) << c.what;
    } else {
      ASSERT_NE(nullptr, row) << c.what;
      EXPECT_STREQ(c.expected, AmlOpcodeName(row)) << c.what;
    }
  }
  // A null byte pointer gives no row even when room is given, and the name of a null row is "?".
  EXPECT_EQ(nullptr, AmlOpcodeFind(nullptr, 4));
  EXPECT_STREQ("?", AmlOpcodeName(nullptr));
}

TEST(AmlOpcodeTable, OperandFormatsOfTheNamingAndFieldRows) {
  struct Case {
    std::basic_string<UINT8> bytes;
    std::basic_string<UINT32> formats;
  };
  // One-letter aliases keep the expected format lists short enough to read row by row.
  const UINT32 N = kAmlName, O = kAmlObject, B = kAmlUint8, W = kAmlUint16, D = kAmlUint32;
  const Case cases[] = {
      {{0x5B, 0x83}, {N, B, D, B}},  // ProcessorOp
      {{0x5B, 0x84}, {N, B, W}},     // PowerResOp
      {{0x06}, {N, N}},              // AliasOp
      {{0x5B, 0x80}, {N, B, O, O}},  // OpRegionOp
      {{0x5B, 0x87}, {N, N, O, B}},  // BankFieldOp
      {{0x89}, {O, B, O, B, O, O}},  // MatchOp
      {{0x5B, 0x13}, {O, O, O, N}},  // CreateFieldOp
      {{0x5B, 0x32}, {B, D, O}},     // FatalOp
      {{0x0D}, {kAmlString}},        // StringPrefix
      {{0x0E}, {kAmlUint64}},        // QWordPrefix
      {{0xA1}, {}},                  // ElseOp
  };
  // The comparison covers only the first operandCount formats, so each expected list fixes the
  // operand count as well as every format.
  for (const Case& c : cases) {
    const AmlOpcodeInfo* row = AmlOpcodeFind(c.bytes.data(), c.bytes.size());
    ASSERT_NE(nullptr, row);
    EXPECT_EQ(std::basic_string<UINT32>(row->formats, row->operandCount), c.formats) << AmlOpcodeName(row);
  }
}

}  // namespace
