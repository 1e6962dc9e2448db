// Finds, in an image's code, the instructions that the CPU emulator would otherwise
// answer from its own processor model at privilege level 0: MSR and control-register
// accesses, cache and interrupt-flag control, the flags push that shows the interrupt
// flag, and PAUSE (which the machine model charges time for). A disassembler walks the
// code, so a prefix or an immediate that happens to hold the same bytes cannot fool it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace sim {

enum class PrivilegedKind : std::uint8_t {
  kRdmsr,
  kWrmsr,
  kCrRead,   // MOV reg, CRn
  kCrWrite,  // MOV CRn, reg
  kWbinvd,
  kCli,
  kSti,
  kPushfq,
  kPause,
};

struct PrivilegedInstruction {
  std::uint64_t address = 0;
  std::uint8_t size = 0;
  PrivilegedKind kind = PrivilegedKind::kRdmsr;
  std::uint8_t cr = 0;  // control register number (kCrRead, kCrWrite)
  int reg = 0;          // the emulator's id of the general register (kCrRead, kCrWrite)
};

// Disassembles `code`, loaded at `address`, from its start; bytes that do not decode
// are stepped over one at a time.
std::vector<PrivilegedInstruction> FindPrivilegedInstructions(std::span<const std::uint8_t> code,
                                                              std::uint64_t address);

const char* PrivilegedName(PrivilegedKind kind);

}  // namespace sim
