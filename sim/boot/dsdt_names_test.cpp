// The findings on DSDT integer names the drivers patch, on hand-made AML.
#include "sim/boot/dsdt_names.h"

#include <gtest/gtest.h>

namespace sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A DSDT: a 36-byte header (only its signature set) and one Name declaration per entry,
// each given as its name and the bytes of its data object.
Bytes Dsdt(const std::vector<std::pair<std::string, Bytes>>& names) {
  // The header is all zeros except the signature, so every declaration starts at offset 36, where
  // DeclaredInteger and DeclarationForm begin their search.
  Bytes t(36, 0);
  t[0] = 'D', t[1] = 'S', t[2] = 'D', t[3] = 'T';
  for (const auto& [name, data] : names) {
    // 0x08 is the AML NameOp, so each entry is laid out as NameOp, the name's characters, then the
    // data object bytes exactly as the case gives them.
    t.push_back(0x08);
    t.insert(t.end(), name.begin(), name.end());
    t.insert(t.end(), data.begin(), data.end());
  }
  return t;
}

// DWordPrefix 0x0C followed by the little-endian bytes 00 00 FF FF reads as 0xFFFF0000, and
// WordPrefix 0x0B with FF FF reads as 0xFFFF. These serve as the handed-over placeholders in the
// findings test.
const Bytes kDword = {0x0C, 0x00, 0x00, 0xFF, 0xFF};  // 0xFFFF0000
const Bytes kWord = {0x0B, 0xFF, 0xFF};               // 0xFFFF

TEST(DsdtNames, DeclarationsReadBack) {
  // 0x00, 0x01 and 0xFF are ZeroOp, OneOp and OnesOp. 0x0A is BytePrefix and 0x0E is QWordPrefix.
  // 0x12 is PackageOp, which declares a name that is not an integer.
  const Bytes t = Dsdt({{"ZERO", {0x00}},
                        {"ONEX", {0x01}},
                        {"ONES", {0xFF}},
                        {"BYTE", {0x0A, 0x21}},
                        {"DWRD", kDword},
                        {"QWRD", {0x0E, 1, 2, 3, 4, 5, 6, 7, 8}},
                        {"PKGE", {0x12, 0x02, 0x00}}});
  struct Case {
    const char* name;
    std::optional<std::string> form;
    std::optional<std::uint64_t> value;
    unsigned width;
  };
  // Ones reads as all 64 bits set with width 8. The QWORD bytes 1 to 8, read little-endian, give
  // 0x0807060504030201. PKGE has a form but no integer and NONE has neither, so their width of 0
  // is never compared.
  const Case cases[] = {
      {"ZERO", "Zero", 0, 1},
      {"ONEX", "One", 1, 1},
      {"ONES", "Ones", ~0ull, 8},
      {"BYTE", "a 1-byte integer", 0x21, 1},
      {"DWRD", "a 4-byte integer", 0xFFFF0000, 4},
      {"QWRD", "an 8-byte integer", 0x0807060504030201, 8},
      {"PKGE", "an object that is not an integer", std::nullopt, 0},
      {"NONE", std::nullopt, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.form, DeclarationForm(t, c.name)) << c.name;
    const std::optional<AmlInteger> v = DeclaredInteger(t, c.name);
    // ASSERT ends the test when presence differs, before *c.value could be dereferenced on an
    // empty optional.
    ASSERT_EQ(c.value.has_value(), v.has_value()) << c.name;
    if (!v) continue;
    EXPECT_EQ(*c.value, v->value) << c.name;
    EXPECT_EQ(c.width, v->width) << c.name;
  }
}

TEST(DsdtNames, FindingsOnNamesTheDsdtCannotHold) {
  // The handed-over DSDT: both names still hold the placeholders kDword and kWord.
  const Bytes before = Dsdt({{"PNVB", kDword}, {"PNVL", kWord}});
  // The patched values are 0x007F1000 for PNVB and 0x0379 for PNVL. They differ from the
  // placeholders and are written at the widths in kAcpiFixupsNames, so this DSDT yields no
  // finding.
  const Bytes patched = Dsdt({{"PNVB", {0x0C, 0x00, 0x10, 0x7F, 0x00}}, {"PNVL", {0x0B, 0x79, 0x03}}});
  struct Case {
    const char* name;
    Bytes after;
    std::vector<std::string> findings;
  };
  // Each case changes one thing from `patched`. Expected findings follow the order of
  // kAcpiFixupsNames, PNVB before PNVL. A QWORD is too wide and is reported as "not the 4-byte
  // integer", while Zero, One or a byte is reported as "too narrow".
  const Case cases[] = {
      {"both patched", patched, {}},
      {"PNVB as Zero",
       Dsdt({{"PNVB", {0x00}}, {"PNVL", {0x0B, 0x79, 0x03}}}),
       {"PNVB is declared as Zero, too narrow for the 4-byte integer its driver writes"}},
      {"PNVB as One and PNVL as a byte",
       Dsdt({{"PNVB", {0x01}}, {"PNVL", {0x0A, 0x79}}}),
       {"PNVB is declared as One, too narrow for the 4-byte integer its driver writes",
        "PNVL is declared as a 1-byte integer, too narrow for the 2-byte integer its driver writes"}},
      {"PNVB as a QWORD",
       Dsdt({{"PNVB", {0x0E, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0}}, {"PNVL", {0x0B, 0x79, 0x03}}}),
       {"PNVB is declared as an 8-byte integer, not the 4-byte integer its driver writes"}},
      {"PNVL missing",
       Dsdt({{"PNVB", {0x0C, 0x00, 0x10, 0x7F, 0x00}}}),
       {"PNVL is not declared: the 2-byte integer its driver writes has no place"}},
      {"both still placeholders",
       before,
       {"PNVB still holds its placeholder 0xFFFF0000 after its driver ran",
        "PNVL still holds its placeholder 0xFFFF after its driver ran"}},
  };
  // Every case is compared against the same `before`, so only the case that reuses `before` as
  // `after` keeps both placeholder values.
  for (const Case& c : cases) EXPECT_EQ(c.findings, PatchedNameFindings(before, c.after, kAcpiFixupsNames)) << c.name;
  // Without a handed-over DSDT there is no placeholder to compare with.
  EXPECT_TRUE(PatchedNameFindings({}, before, kAcpiFixupsNames).empty());
  // Only the names asked about.
  EXPECT_EQ((std::vector<std::string>{"EPNB is not declared: the 4-byte integer its driver writes has no place",
                                      "EPNL is not declared: the 2-byte integer its driver writes has no place"}),
            PatchedNameFindings(before, before, kAmlNamePatcherNames));
}

}  // namespace
}  // namespace sim
