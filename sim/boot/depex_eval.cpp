/*
 * Runs a driver's dependency expression as a stack machine over booleans. Each opcode byte is read
 * in turn: PUSH asks the `installed` callback about one protocol GUID, and AND, OR and NOT combine
 * values on the stack. Only an END that is the last byte and leaves exactly one value gives kTrue
 * or kFalse. Every other way out, including an empty expression, yields kMalformed with a reason.
 */
#include "sim/boot/depex_eval.h"

#include <cstring>
#include <vector>

#include "support/frame/depex.h"

namespace sim {

namespace {

// Stores the reason only when the caller passed one, so a null `reason` still gets the kMalformed
// result.
DepexResult Malformed(std::string* reason, const std::string& why) {
  if (reason) *reason = why;
  return DepexResult::kMalformed;
}

}  // namespace

DepexResult EvaluateDepex(std::span<const std::uint8_t> expression,
                          const std::function<bool(const EFI_GUID&)>& installed, std::string* reason) {
  // Checked after every opcode, so the expression fails when a 65th value is pushed.
  constexpr std::size_t kMaxStack = 64;
  std::vector<bool> stack;
  std::size_t at = 0;
  auto pop = [&](bool* v) {
    if (stack.empty()) return false;
    *v = stack.back();
    stack.pop_back();
    return true;
  };
  while (at < expression.size()) {
    const std::uint8_t op = expression[at++];
    bool a = false, b = false;
    switch (op) {
      case depex::kBefore:
      case depex::kAfter:
        // Ordering hints name another driver's file; this dispatcher has no file names,
        // so the hint is skipped and the expression holds.
        if (expression.size() - at < sizeof(EFI_GUID)) return Malformed(reason, "truncated BEFORE/AFTER");
        at += sizeof(EFI_GUID);
        stack.push_back(true);
        break;
      case depex::kSor:
        // After the opcode byte is read, `at` is 1 only for the expression's first byte, so SOR is
        // accepted there alone and pushes nothing.
        if (at != 1) return Malformed(reason, "SOR not first");
        break;
      case depex::kPush: {
        if (expression.size() - at < sizeof(EFI_GUID)) return Malformed(reason, "truncated PUSH");
        EFI_GUID g;
        std::memcpy(&g, expression.data() + at, sizeof g);
        at += sizeof g;
        stack.push_back(installed(g));
        break;
      }
      case depex::kAnd:
      case depex::kOr:
        if (!pop(&a) || !pop(&b)) return Malformed(reason, "stack underflow");
        stack.push_back(op == depex::kAnd ? (a && b) : (a || b));
        break;
      case depex::kNot:
        if (!pop(&a)) return Malformed(reason, "stack underflow");
        stack.push_back(!a);
        break;
      case depex::kTrue:
      case depex::kFalse:
        stack.push_back(op == depex::kTrue);
        break;
      case depex::kEnd:
        // Example: PUSH g1, PUSH g2, AND, END is 35 bytes. At END `at` is 35, one value remains,
        // and the result is the AND of both lookups.
        if (at != expression.size()) return Malformed(reason, "bytes after END");
        if (stack.size() != 1) return Malformed(reason, "END with " + std::to_string(stack.size()) + " values");
        return stack.back() ? DepexResult::kTrue : DepexResult::kFalse;
      default:
        return Malformed(reason, "unknown opcode " + std::to_string(op));
    }
    if (stack.size() > kMaxStack) return Malformed(reason, "stack overflow");
  }
  return Malformed(reason, "no END");
}

}  // namespace sim
