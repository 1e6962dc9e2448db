/*
 * Turns a binary dependency expression, a postfix program of opcodes and inline GUIDs, into infix
 * text by running it on a stack of text terms. Each operator pops its operands and pushes one
 * combined term that records whether it needs parentheses. END then requires exactly one term and
 * no trailing bytes. BEFORE, AFTER and SOR are accepted only at the first byte, and both stack
 * depth and term length are capped.
 */
#include "sim/fv/depex_text.h"

#include <vector>

#include "support/frame/depex.h"

namespace sim::fv {

namespace {

constexpr std::size_t kMaxStack = 64;

bool Malformed(std::string* text, const std::string& why) {
  *text = "malformed: " + why;
  return false;
}

// Reads the GUID's three integer fields little-endian and its last eight bytes as they lie; the
// caller checks that 16 bytes remain.
EFI_GUID GuidAt(std::span<const std::uint8_t> b, std::size_t at) {
  EFI_GUID g{};
  g.Data1 = static_cast<UINT32>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<UINT32>(b[at + 3]) << 24));
  g.Data2 = static_cast<UINT16>(b[at + 4] | (b[at + 5] << 8));
  g.Data3 = static_cast<UINT16>(b[at + 6] | (b[at + 7] << 8));
  for (int i = 0; i < 8; ++i) g.Data4[i] = b[at + 8 + i];
  return g;
}

// One operand: its text and whether it needs parentheses inside a larger expression.
struct Term {
  std::string text;
  bool compound = false;
};

std::string Operand(const Term& t) { return t.compound ? "(" + t.text + ")" : t.text; }

}  // namespace

bool DepexText(std::span<const std::uint8_t> expression, const GuidNamer& name, std::string* text) {
  std::vector<Term> stack;
  std::string prefix;
  std::size_t at = 0;
  while (at < expression.size()) {
    const std::size_t op_at = at;
    const std::uint8_t op = expression[at++];
    switch (op) {
      case depex::kBefore:
      case depex::kAfter:
        if (op_at != 0) return Malformed(text, "BEFORE/AFTER not first");
        // Here `at` is at most the size, since it was below the size before the opcode byte was
        // consumed, so the subtraction cannot wrap.
        if (expression.size() - at < sizeof(EFI_GUID)) return Malformed(text, "truncated BEFORE/AFTER");
        stack.push_back({std::string(op == depex::kBefore ? "BEFORE " : "AFTER ") + name(GuidAt(expression, at))});
        at += sizeof(EFI_GUID);
        break;
      case depex::kSor:
        if (op_at != 0) return Malformed(text, "SOR not first");
        prefix = "SOR ";
        break;
      case depex::kPush:
        if (expression.size() - at < sizeof(EFI_GUID)) return Malformed(text, "truncated PUSH");
        stack.push_back({name(GuidAt(expression, at))});
        at += sizeof(EFI_GUID);
        break;
      case depex::kAnd:
      case depex::kOr: {
        if (stack.size() < 2) return Malformed(text, "stack underflow");
        // The top of the stack is the right operand: PUSH A, PUSH B, AND gives "A AND B".
        Term b = std::move(stack.back());
        stack.pop_back();
        Term a = std::move(stack.back());
        stack.pop_back();
        const char* word = op == depex::kAnd ? " AND " : " OR ";
        stack.push_back({Operand(a) + word + Operand(b), true});
        break;
      }
      case depex::kNot: {
        if (stack.empty()) return Malformed(text, "stack underflow");
        // The result of NOT counts as simple: NOT over an OR gives "NOT (A OR B)", while stacked
        // NOTs get no parentheses.
        stack.back() = {"NOT " + Operand(stack.back()), false};
        break;
      }
      case depex::kTrue:
      case depex::kFalse:
        stack.push_back({op == depex::kTrue ? "TRUE" : "FALSE"});
        break;
      case depex::kEnd:
        if (at != expression.size()) return Malformed(text, "bytes after END");
        if (stack.size() != 1) return Malformed(text, "END with " + std::to_string(stack.size()) + " values");
        *text = prefix + (prefix.empty() ? stack.back().text : Operand(stack.back()));
        return true;
      default:
        return Malformed(text, "unknown opcode " + std::to_string(op) + " at byte " + std::to_string(op_at));
    }
    if (stack.size() > kMaxStack) return Malformed(text, "stack overflow");
    // NOT chains never deepen the stack, so this length cap is what stops them. The text after n
    // NOTs over TRUE is 4 + 4n characters, so the 1024th NOT reaches 4100 and fails.
    if (!stack.empty() && stack.back().text.size() > 4096) return Malformed(text, "expression too long to show");
  }
  return Malformed(text, "no END");
}

}  // namespace sim::fv
