/*
 * Scans raw x64 code for the instructions the emulator must carry out on the machine model rather
 * than run as they stand: MSR access, WBINVD, CLI, STI, PUSHFQ, PAUSE and moves to or from control
 * registers. FindPrivilegedInstructions decodes the bytes one after another from the start and
 * records each hit's address, length and kind. MOV needs its operands to tell a control-register
 * move from an ordinary one, so only MOV goes through ControlRegisterMove, which maps registers
 * with GeneralRegister and ControlRegister. PrivilegedName turns a kind into a printable name.
 */
#include "sim/emu/privileged_scan.h"

#include <Zydis/Zydis.h>
#include <unicorn/unicorn.h>

namespace sim {

namespace {

// The emulator's register id for a 64-bit general register named by the decoder; 0 when
// it is not one.
int GeneralRegister(ZydisRegister r) {
  // Only the sixteen 64-bit registers map, so a 32-bit form such as EAX gives 0, which callers
  // read as no register.
  switch (r) {
    case ZYDIS_REGISTER_RAX:
      return UC_X86_REG_RAX;
    case ZYDIS_REGISTER_RBX:
      return UC_X86_REG_RBX;
    case ZYDIS_REGISTER_RCX:
      return UC_X86_REG_RCX;
    case ZYDIS_REGISTER_RDX:
      return UC_X86_REG_RDX;
    case ZYDIS_REGISTER_RSI:
      return UC_X86_REG_RSI;
    case ZYDIS_REGISTER_RDI:
      return UC_X86_REG_RDI;
    case ZYDIS_REGISTER_RBP:
      return UC_X86_REG_RBP;
    case ZYDIS_REGISTER_RSP:
      return UC_X86_REG_RSP;
    case ZYDIS_REGISTER_R8:
      return UC_X86_REG_R8;
    case ZYDIS_REGISTER_R9:
      return UC_X86_REG_R9;
    case ZYDIS_REGISTER_R10:
      return UC_X86_REG_R10;
    case ZYDIS_REGISTER_R11:
      return UC_X86_REG_R11;
    case ZYDIS_REGISTER_R12:
      return UC_X86_REG_R12;
    case ZYDIS_REGISTER_R13:
      return UC_X86_REG_R13;
    case ZYDIS_REGISTER_R14:
      return UC_X86_REG_R14;
    case ZYDIS_REGISTER_R15:
      return UC_X86_REG_R15;
    default:
      return 0;
  }
}

int ControlRegister(ZydisRegister r) {
  // The index counts from CR0, so CR3 gives 3; other registers give -1 rather than 0, because 0 is
  // a real answer for CR0.
  if (r >= ZYDIS_REGISTER_CR0 && r <= ZYDIS_REGISTER_CR15) return static_cast<int>(r - ZYDIS_REGISTER_CR0);
  return -1;
}

// MOV to or from a control register (0F 20, 0F 22): which way, which registers.
bool ControlRegisterMove(const ZydisDecoder& decoder, const ZydisDecoderContext& context,
                         const ZydisDecodedInstruction& insn, PrivilegedInstruction* p) {
  // 0F 20 copies a control register into a general register, and 0F 22 copies the other way.
  if (insn.opcode_map != ZYDIS_OPCODE_MAP_0F || (insn.opcode != 0x20 && insn.opcode != 0x22)) return false;
  ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
  if (insn.operand_count_visible != 2 ||
      !ZYAN_SUCCESS(ZydisDecoderDecodeOperands(&decoder, &context, &insn, ops, insn.operand_count_visible)) ||
      ops[0].type != ZYDIS_OPERAND_TYPE_REGISTER || ops[1].type != ZYDIS_OPERAND_TYPE_REGISTER)
    return false;
  const int toCr = ControlRegister(ops[0].reg.value), fromCr = ControlRegister(ops[1].reg.value);
  // Operand 0 is the destination, so a control register there means a write from operand 1; p->reg
  // is set inside the test and is set again by the next branch if this one fails.
  if (toCr >= 0 && (p->reg = GeneralRegister(ops[1].reg.value)) != 0) {
    p->kind = PrivilegedKind::kCrWrite;
    p->cr = static_cast<std::uint8_t>(toCr);
    return true;
  }
  // Otherwise the control register is the source, and the general register in operand 0 receives
  // its value.
  if (fromCr >= 0 && (p->reg = GeneralRegister(ops[0].reg.value)) != 0) {
    p->kind = PrivilegedKind::kCrRead;
    p->cr = static_cast<std::uint8_t>(fromCr);
    return true;
  }
  return false;
}

}  // namespace

const char* PrivilegedName(PrivilegedKind kind) {
  switch (kind) {
    case PrivilegedKind::kRdmsr:
      return "RDMSR";
    case PrivilegedKind::kWrmsr:
      return "WRMSR";
    case PrivilegedKind::kCrRead:
      return "MOV from CR";
    case PrivilegedKind::kCrWrite:
      return "MOV to CR";
    case PrivilegedKind::kWbinvd:
      return "WBINVD";
    case PrivilegedKind::kCli:
      return "CLI";
    case PrivilegedKind::kSti:
      return "STI";
    case PrivilegedKind::kPushfq:
      return "PUSHFQ";
    case PrivilegedKind::kPause:
      return "PAUSE";
  }
  // Reached only for a value that matches no listed kind.
  return "?";
}

std::vector<PrivilegedInstruction> FindPrivilegedInstructions(std::span<const std::uint8_t> code,
                                                              std::uint64_t address) {
  std::vector<PrivilegedInstruction> found;
  ZydisDecoder decoder;
  // If the decoder cannot be set up, the result is empty, the same as for empty code.
  if (!ZYAN_SUCCESS(ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64))) return found;
  // Operands are decoded only for the control-register moves; the walk itself needs the
  // instruction's length and mnemonic, which keeps it fast on large images.
  std::size_t at = 0;
  while (at < code.size()) {
    ZydisDecoderContext context;
    ZydisDecodedInstruction insn;
    if (!ZYAN_SUCCESS(ZydisDecoderDecodeInstruction(&decoder, &context, code.data() + at, code.size() - at, &insn))) {
      // A byte that does not decode is skipped alone, so the scan carries on past data in code
      // pages and picks up decoding at the next byte.
      ++at;
      continue;
    }
    PrivilegedInstruction p;
    // Addresses count from `address`, so a scan given 0 reports offsets into `code`.
    p.address = address + at;
    p.size = insn.length;
    bool hit = true;
    switch (insn.mnemonic) {
      case ZYDIS_MNEMONIC_RDMSR:
        p.kind = PrivilegedKind::kRdmsr;
        break;
      case ZYDIS_MNEMONIC_WRMSR:
        p.kind = PrivilegedKind::kWrmsr;
        break;
      case ZYDIS_MNEMONIC_WBINVD:
        p.kind = PrivilegedKind::kWbinvd;
        break;
      case ZYDIS_MNEMONIC_CLI:
        p.kind = PrivilegedKind::kCli;
        break;
      case ZYDIS_MNEMONIC_STI:
        p.kind = PrivilegedKind::kSti;
        break;
      case ZYDIS_MNEMONIC_PUSHFQ:
        p.kind = PrivilegedKind::kPushfq;
        break;
      case ZYDIS_MNEMONIC_PAUSE:
        p.kind = PrivilegedKind::kPause;
        break;
      case ZYDIS_MNEMONIC_MOV:
        hit = ControlRegisterMove(decoder, context, insn, &p);
        break;
      default:
        hit = false;
    }
    if (hit) found.push_back(p);
    // Moving on by the whole length means no byte inside an instruction is ever decoded as the
    // start of another.
    at += insn.length;
  }
  return found;
}

}  // namespace sim
