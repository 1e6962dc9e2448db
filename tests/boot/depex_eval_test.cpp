/*
 * Checks sim::EvaluateDepex against dependency expressions built byte by byte from depex opcodes,
 * with a predicate standing in for the set of installed protocols. The first test covers each
 * operator and the ways an expression can be malformed. The second checks that the depex::AllOf
 * builder emits the expected byte count and evaluates like a hand-built AND chain.
 */
#include "sim/boot/depex_eval.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/frame/depex.h"

namespace {

constexpr EFI_GUID kA = "11111111-0000-0000-0000-000000000001"_guid;
constexpr EFI_GUID kB = "11111111-0000-0000-0000-000000000002"_guid;

// A PUSH record is the opcode byte followed by the GUID's 16 bytes in memory order, so each record
// is 17 bytes long.
std::vector<std::uint8_t> Push(const EFI_GUID& g) {
  std::vector<std::uint8_t> v{depex::kPush};
  const auto* p = reinterpret_cast<const std::uint8_t*>(&g);
  v.insert(v.end(), p, p + 16);
  return v;
}

// Joins the parts in order, so a case reads as PUSH records followed by the operator and END
// bytes.
std::vector<std::uint8_t> Cat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

TEST(Depex, EvaluatesAgainstInstalledProtocols) {
  // Only kA counts as installed, so PUSH kA evaluates true and PUSH kB false: kA AND kB is false,
  // kA OR kB is true, and NOT kB is true.
  auto onlyA = [](const EFI_GUID& g) { return g == kA; };
  struct Case {
    std::vector<std::uint8_t> expr;
    sim::DepexResult want;
  };
  // SOR is accepted only as the first opcode, so TRUE SOR END is malformed while SOR TRUE END is
  // true.
  const Case cases[] = {
      {{depex::kTrue, depex::kEnd}, sim::DepexResult::kTrue},
      {{depex::kFalse, depex::kEnd}, sim::DepexResult::kFalse},
      {Cat({Push(kA), {depex::kEnd}}), sim::DepexResult::kTrue},
      {Cat({Push(kB), {depex::kEnd}}), sim::DepexResult::kFalse},
      {Cat({Push(kA), Push(kB), {depex::kAnd, depex::kEnd}}), sim::DepexResult::kFalse},
      {Cat({Push(kA), Push(kB), {depex::kOr, depex::kEnd}}), sim::DepexResult::kTrue},
      {Cat({Push(kB), {depex::kNot, depex::kEnd}}), sim::DepexResult::kTrue},
      {{depex::kSor, depex::kTrue, depex::kEnd}, sim::DepexResult::kTrue},
      // Malformed: empty, no END, underflow, two values left, truncated GUID, bytes after END, bad opcode.
      {{}, sim::DepexResult::kMalformed},
      {{depex::kTrue}, sim::DepexResult::kMalformed},
      {{depex::kAnd, depex::kEnd}, sim::DepexResult::kMalformed},
      {{depex::kTrue, depex::kTrue, depex::kEnd}, sim::DepexResult::kMalformed},
      {{depex::kPush, 1, 2, 3}, sim::DepexResult::kMalformed},
      {{depex::kTrue, depex::kEnd, depex::kTrue}, sim::DepexResult::kMalformed},
      {{0x42, depex::kEnd}, sim::DepexResult::kMalformed},
      {{depex::kTrue, depex::kSor, depex::kEnd}, sim::DepexResult::kMalformed},
  };
  // The index in the message names the failing row of the table.
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(cases[i].want, sim::EvaluateDepex(cases[i].expr, onlyA)) << "case " << i;
}

TEST(Depex, BuilderEncodesAllOf) {
  constexpr auto bytes = depex::AllOf(std::array{kA, kB});
  // Two 17-byte PUSH records plus two single-byte opcodes give 36 bytes, checked at compile time.
  static_assert(bytes.size() == 17 * 2 + 1 + 1);
  EXPECT_EQ(sim::DepexResult::kFalse, sim::EvaluateDepex(bytes, [](const EFI_GUID& g) { return g == kA; }));
  EXPECT_EQ(sim::DepexResult::kTrue, sim::EvaluateDepex(bytes, [](const EFI_GUID&) { return true; }));
  // An AllOf over no GUIDs is true even when the predicate rejects everything.
  EXPECT_EQ(sim::DepexResult::kTrue,
            sim::EvaluateDepex(depex::AllOf(depex::kNothing), [](const EFI_GUID&) { return false; }));
}
