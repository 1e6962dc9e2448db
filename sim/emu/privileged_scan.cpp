#include "sim/emu/privileged_scan.h"

#include <capstone/capstone.h>
#include <unicorn/unicorn.h>

namespace sim {

namespace {

// The emulator's register id for a 64-bit general register named by the disassembler;
// 0 when it is not one.
int GeneralRegister(unsigned cs) {
  switch (cs) {
    case X86_REG_RAX:
      return UC_X86_REG_RAX;
    case X86_REG_RBX:
      return UC_X86_REG_RBX;
    case X86_REG_RCX:
      return UC_X86_REG_RCX;
    case X86_REG_RDX:
      return UC_X86_REG_RDX;
    case X86_REG_RSI:
      return UC_X86_REG_RSI;
    case X86_REG_RDI:
      return UC_X86_REG_RDI;
    case X86_REG_RBP:
      return UC_X86_REG_RBP;
    case X86_REG_RSP:
      return UC_X86_REG_RSP;
    case X86_REG_R8:
      return UC_X86_REG_R8;
    case X86_REG_R9:
      return UC_X86_REG_R9;
    case X86_REG_R10:
      return UC_X86_REG_R10;
    case X86_REG_R11:
      return UC_X86_REG_R11;
    case X86_REG_R12:
      return UC_X86_REG_R12;
    case X86_REG_R13:
      return UC_X86_REG_R13;
    case X86_REG_R14:
      return UC_X86_REG_R14;
    case X86_REG_R15:
      return UC_X86_REG_R15;
    default:
      return 0;
  }
}

int ControlRegister(unsigned cs) {
  if (cs >= X86_REG_CR0 && cs <= X86_REG_CR15) return static_cast<int>(cs - X86_REG_CR0);
  return -1;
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
  return "?";
}

std::vector<PrivilegedInstruction> FindPrivilegedInstructions(std::span<const std::uint8_t> code,
                                                              std::uint64_t address) {
  std::vector<PrivilegedInstruction> found;
  csh handle = 0;
  if (cs_open(CS_ARCH_X86, CS_MODE_64, &handle) != CS_ERR_OK) return found;
  cs_option(handle, CS_OPT_DETAIL, CS_OPT_ON);
  cs_insn* insn = cs_malloc(handle);
  const std::uint8_t* bytes = code.data();
  std::size_t left = code.size();
  std::uint64_t at = address;
  while (left > 0) {
    if (!cs_disasm_iter(handle, &bytes, &left, &at, insn)) {
      ++bytes;
      --left;
      ++at;
      continue;
    }
    PrivilegedInstruction p;
    p.address = insn->address;
    p.size = static_cast<std::uint8_t>(insn->size);
    bool hit = true;
    switch (insn->id) {
      case X86_INS_RDMSR:
        p.kind = PrivilegedKind::kRdmsr;
        break;
      case X86_INS_WRMSR:
        p.kind = PrivilegedKind::kWrmsr;
        break;
      case X86_INS_WBINVD:
        p.kind = PrivilegedKind::kWbinvd;
        break;
      case X86_INS_CLI:
        p.kind = PrivilegedKind::kCli;
        break;
      case X86_INS_STI:
        p.kind = PrivilegedKind::kSti;
        break;
      case X86_INS_PUSHFQ:
        p.kind = PrivilegedKind::kPushfq;
        break;
      case X86_INS_PAUSE:
        p.kind = PrivilegedKind::kPause;
        break;
      case X86_INS_MOV: {
        const cs_x86& x = insn->detail->x86;
        hit = false;
        if (x.op_count == 2 && x.operands[0].type == X86_OP_REG && x.operands[1].type == X86_OP_REG) {
          const int toCr = ControlRegister(x.operands[0].reg), fromCr = ControlRegister(x.operands[1].reg);
          if (toCr >= 0 && (p.reg = GeneralRegister(x.operands[1].reg)) != 0) {
            p.kind = PrivilegedKind::kCrWrite;
            p.cr = static_cast<std::uint8_t>(toCr);
            hit = true;
          } else if (fromCr >= 0 && (p.reg = GeneralRegister(x.operands[0].reg)) != 0) {
            p.kind = PrivilegedKind::kCrRead;
            p.cr = static_cast<std::uint8_t>(fromCr);
            hit = true;
          }
        }
        break;
      }
      default:
        hit = false;
    }
    if (hit) found.push_back(p);
  }
  cs_free(insn, 1);
  cs_close(&handle);
  return found;
}

}  // namespace sim
