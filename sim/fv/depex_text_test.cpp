// Dependency expressions shown as infix text, and malformed ones named as such.
#include "sim/fv/depex_text.h"

#include <gtest/gtest.h>

#include <vector>

#include "sim/board/guid_text.h"
#include "support/frame/depex.h"

namespace {

constexpr EFI_GUID kA = "11111111-2222-3333-4444-555555555555"_guid;
constexpr EFI_GUID kB = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE"_guid;

// Names the two test GUIDs "A" and "B" so the expected strings stay short; any other GUID falls
// back to its text form.
std::string Name(const EFI_GUID& g) {
  if (g == kA) return "A";
  if (g == kB) return "B";
  return sim::GuidToText(g);
}

// Returns a copy of v with op appended, plus the GUID's in-memory bytes when one is given, so
// calls can nest to build an expression from left to right.
std::vector<std::uint8_t> Push(std::vector<std::uint8_t> v, std::uint8_t op, const EFI_GUID* g = nullptr) {
  v.push_back(op);
  if (g != nullptr) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(g);
    v.insert(v.end(), b, b + sizeof *g);
  }
  return v;
}

struct Case {
  const char* what;
  std::vector<std::uint8_t> bytes;
  bool ok;
  const char* text;
};

TEST(DepexText, InfixFormAndMalformedExpressions) {
  // An expression made by the frame's own builder must read back as "A AND B", which ties the text
  // form to the encoding that builder produces.
  static constexpr auto kFrameBuilt = depex::AllOf(std::array{kA, kB});
  const auto pushA = Push({}, depex::kPush, &kA);
  const auto pushAB = Push(pushA, depex::kPush, &kB);
  const std::vector<Case> cases = {
      {"true", {depex::kTrue, depex::kEnd}, true, "TRUE"},
      {"one protocol", Push(pushA, depex::kEnd), true, "A"},
      {"and", Push(Push(pushAB, depex::kAnd), depex::kEnd), true, "A AND B"},
      {"bytes after end", Push(Push(pushA, depex::kEnd), depex::kTrue), false, "malformed: bytes after END"},
      {"not of or", Push(Push(Push(pushAB, depex::kOr), depex::kNot), depex::kEnd), true, "NOT (A OR B)"},
      {"or of and", Push(Push(Push(Push(pushAB, depex::kAnd), depex::kTrue), depex::kOr), depex::kEnd), true,
       "(A AND B) OR TRUE"},
      {"sor", Push(Push(Push({depex::kSor}, depex::kPush, &kA), depex::kNot), depex::kEnd), true, "SOR NOT A"},
      {"before", Push(Push({}, depex::kBefore, &kB), depex::kEnd), true, "BEFORE B"},
      {"built by the frame", std::vector<std::uint8_t>(kFrameBuilt.begin(), kFrameBuilt.end()), true, "A AND B"},
      {"sor not first", Push(Push({depex::kTrue}, depex::kSor), depex::kEnd), false, "malformed: SOR not first"},
      {"underflow", {depex::kTrue, depex::kAnd, depex::kEnd}, false, "malformed: stack underflow"},
      {"no end", {depex::kTrue}, false, "malformed: no END"},
      {"two values", {depex::kTrue, depex::kFalse, depex::kEnd}, false, "malformed: END with 2 values"},
      {"truncated push", {depex::kPush, 1, 2, 3}, false, "malformed: truncated PUSH"},
      {"unknown opcode", {depex::kTrue, 0x42, depex::kEnd}, false, "malformed: unknown opcode 66 at byte 1"},
      {"empty", {}, false, "malformed: no END"},
  };
  // For a malformed case, the text must match the exact reason, not just the "malformed:" prefix.
  for (const Case& c : cases) {
    std::string text;
    EXPECT_EQ(c.ok, sim::fv::DepexText(c.bytes, Name, &text)) << c.what;
    EXPECT_EQ(c.text, text) << c.what;
  }
}

// 100000 NOTs over TRUE keep the stack at one term, so only the 4096-character cap can end them;
// it trips at the 1024th NOT, long before END is reached.
TEST(DepexText, DeepNestingIsBoundedNotRecursive) {
  std::vector<std::uint8_t> bytes{depex::kTrue};
  for (int i = 0; i < 100000; ++i) bytes.push_back(depex::kNot);
  bytes.push_back(depex::kEnd);
  std::string text;
  EXPECT_FALSE(sim::fv::DepexText(bytes, Name, &text));
  EXPECT_EQ("malformed: expression too long to show", text);
}

}  // namespace
