/*
 * Drives both child walks to exhaustion through table-driven cases. Two helpers call the walk
 * repeatedly, feed each answer back as the current child and collect opcode names until no child
 * remains or a call fails. The final status is handed back, so a case can check both the names
 * gathered before an error and the error itself. Inputs come from the amltest builders and raw
 * bytes.
 */
#include "acpi_table_manager/aml/aml_children.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acpi_table_manager/aml/aml_builder.h"

namespace {

using namespace amltest;

// The opcode names of every child of a table body, in order.
std::vector<std::string> TableChildren(const Bytes& body, EFI_STATUS* status) {
  std::vector<std::string> names;
  AmlObject current{}, next{};
  const AmlObject* at = nullptr;
  for (;;) {
    // An empty vector's data() may be null, which AmlTableNextChild refuses, so an empty body is
    // passed as this address with size 0.
    static const UINT8 kNothing = 0;  // an empty body still has an address
    *status = AmlTableNextChild(body.empty() ? &kNothing : body.data(), body.size(), at, &next);
    if (EfiError(*status) || next.start == nullptr) return names;
    names.push_back(AmlOpcodeName(next.row));
    // The answer is copied before it becomes the current child: AmlObjectNextChild clears *next
    // before it reads current, so passing &next as current would lose the position.
    current = next;
    at = &current;
  }
}

std::vector<std::string> ObjectChildren(const AmlObject& parent, EFI_STATUS* status) {
  std::vector<std::string> names;
  AmlObject current{}, next{};
  const AmlObject* at = nullptr;
  for (;;) {
    *status = AmlObjectNextChild(parent, at, &next);
    if (EfiError(*status) || next.start == nullptr) return names;
    // Every child found must lie wholly within the parent's bytes.
    EXPECT_GE(next.start, parent.start);
    EXPECT_LE(next.start + next.size, parent.start + parent.size);
    names.push_back(AmlOpcodeName(next.row));
    current = next;
    at = &current;
  }
}

using Names = std::vector<std::string>;

TEST(AmlChildren, TableBodyInOrderSkippingBareNames) {
  struct Case {
    const char* what;
    Bytes body;
    Names children;
    EFI_STATUS status;
  };
  // Each case lists the opcode names expected before the walk stops, then the final status. Bare
  // NameStrings and the invocation name MTH0 are stepped over. An unknown opcode, a three-byte
  // name (room too short for a segment) and an object whose length runs past the end each fail
  // after the children before them have been returned.
  const Case cases[] = {
      {"top-level objects",
       Cat({Name("AAAA", {0x01}), Device("DEV0", {}), Method("MTH0", 0, {})}),
       {"NameOp", "DeviceOp", "MethodOp"},
       EFI_SUCCESS},
      {"a body starting with a bare NameString",
       Cat({NameString("\\_SB.BARE"), Scope("\\_SB", {})}),
       {"ScopeOp"},
       EFI_SUCCESS},
      {"a method invocation's arguments",
       Cat({NameString("MTH0"), {0x01}, Byte(2)}),
       {"OneOp", "BytePrefix"},
       EFI_SUCCESS},
      {"empty body", {}, {}, EFI_SUCCESS},
      {"an opcode outside the table", Cat({Name("AAAA", {0x01}), {0x16}}), {"NameOp"}, EFI_INVALID_PARAMETER},
      {"a NameString that does not decode", Cat({{0x00}, {'A', 'B', 'C'}}), {"ZeroOp"}, EFI_INVALID_PARAMETER},
      {"an object running past the end",
       Cat({{0x01}, {0x10, 0x20, '_', 'S', 'B', '_'}}),
       {"OneOp"},
       EFI_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    EFI_STATUS status = EFI_SUCCESS;
    // The names match even in failing cases, because TableChildren returns what it gathered before
    // the error.
    EXPECT_EQ(c.children, TableChildren(c.body, &status)) << c.what;
    EXPECT_EQ(c.status, status) << c.what;
  }
}

TEST(AmlChildren, ObjectOperandsThenBody) {
  struct Case {
    const char* what;
    Bytes object;
    Names children;
  };
  // Operand children come before body children: the If's LEqualOp predicate precedes its body's
  // NoopOp. A Buffer's data bytes and a Name whose value is a name reference add nothing. A DWord
  // constant has neither a nested operand nor a body.
  const Case cases[] = {
      {"scope: its body", Scope("\\_SB", Cat({Device("DEV0", {}), Name("ABCD", DWord(1))})), {"DeviceOp", "NameOp"}},
      {"method: the terms of its body",
       Method("MTH0", 1, Cat({{0x70, 0x68, 0x60}, {0xA4, 0x60}})),
       {"StoreOp", "ReturnOp"}},
      {"if: an expression predicate first",
       If({0x93, 0x68, 0x01}, Cat({{0xA3}, Name("INIF", {0x00})})),
       {"LEqualOp", "NoopOp", "NameOp"}},
      {"if: a bare-name predicate is no child", If(NameString("FLAG"), {0xA3}), {"NoopOp"}},
      {"name: its value", Name("ABCD", DWord(7)), {"DWordPrefix"}},
      {"name: a name reference is no child", Name("ABCD", NameString("EFGH")), {}},
      {"store: both terms", {0x70, 0x0A, 0x05, 0x60}, {"BytePrefix", "Local0Op"}},
      {"package: its elements, names skipped",
       Package(3, Cat({{0x01}, NameString("\\_SB.DEV0"), String("x")})),
       {"OneOp", "StringPrefix"}},
      {"buffer: the size only, not the data", Buffer(Byte(3), {0x01, 0x02, 0x03}), {"BytePrefix"}},
      {"else without operands", Else(Cat({{0xA3}, {0xA5}})), {"NoopOp", "BreakOp"}},
      {"while: predicate, then body", While({0x01}, {0xA5}), {"OneOp", "BreakOp"}},
      {"constant: no children", DWord(5), {}},
  };
  for (const Case& c : cases) {
    AmlObject parent{};
    // ASSERT ends the test when a case does not decode, since walking an empty parent would be
    // meaningless.
    ASSERT_EQ(EFI_SUCCESS, AmlObjectDecode(c.object.data(), c.object.size(), &parent)) << c.what;
    EFI_STATUS status = EFI_INVALID_PARAMETER;
    EXPECT_EQ(c.children, ObjectChildren(parent, &status)) << c.what;
    EXPECT_EQ(EFI_SUCCESS, status) << c.what;
  }
}

TEST(AmlChildren, CurrentChildOutsideTheRangeIsRefusedOrEndsTheWalk) {
  // Each Name here is six bytes (opcode, four name characters, one value byte), so the second
  // starts at offset 6.
  const Bytes body = Cat({Name("AAAA", {0x01}), Name("BBBB", {0x00})});
  const Bytes other = Name("CCCC", {0x01});
  AmlObject foreign{}, next{};
  ASSERT_EQ(EFI_SUCCESS, AmlObjectDecode(other.data(), other.size(), &foreign));
  // A child from a different buffer lies outside the body and is refused.
  EXPECT_EQ(EFI_INVALID_PARAMETER, AmlTableNextChild(body.data(), body.size(), &foreign, &next));
  // This child starts at the second Name but claims 100 bytes where 6 remain, so it is refused.
  AmlObject overlong{body.data() + 6, 100, foreign.row};
  EXPECT_EQ(EFI_INVALID_PARAMETER, AmlTableNextChild(body.data(), body.size(), &overlong, &next));

  // Object parent: a child past the parent's end means there is nothing more.
  const Bytes scope = Scope("SCP0", Cat({Name("AAAA", {0x01})}));
  AmlObject parent{};
  ASSERT_EQ(EFI_SUCCESS, AmlObjectDecode(scope.data(), scope.size(), &parent));
  // This child starts exactly at the scope's end: the object walk reports no child with success,
  // not an error.
  AmlObject beyond{scope.data() + scope.size(), 1, foreign.row};
  // Set to a non-null value so the test can see the call clear it.
  next.start = scope.data();
  EXPECT_EQ(EFI_SUCCESS, AmlObjectNextChild(parent, &beyond, &next));
  EXPECT_EQ(nullptr, next.start);
}

TEST(AmlChildren, BodyThatDoesNotDecodeFailsTheWalk) {
  // A method whose body holds an unknown opcode after a valid term.
  const Bytes method = Method("MTH0", 0, {0xA3, 0x16});
  AmlObject parent{};
  ASSERT_EQ(EFI_SUCCESS, AmlObjectDecode(method.data(), method.size(), &parent));
  EFI_STATUS status = EFI_SUCCESS;
  EXPECT_EQ(Names{"NoopOp"}, ObjectChildren(parent, &status));
  EXPECT_EQ(EFI_INVALID_PARAMETER, status);
}

}  // namespace
