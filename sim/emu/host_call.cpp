#include "sim/emu/host_call.h"

// System V entry: RDI function, RSI the four register arguments, RDX the stack
// arguments, RCX their count. The frame keeps RSP 16-byte aligned at the call.
asm(R"(
  .text
  .globl SimCallEfiapi
  .type SimCallEfiapi, @function
  .p2align 4
SimCallEfiapi:
  .cfi_startproc
  pushq %rbp
  .cfi_def_cfa_offset 16
  .cfi_offset %rbp, -16
  movq %rsp, %rbp
  .cfi_def_cfa_register %rbp
  pushq %rbx
  pushq %r12
  movq %rdi, %r10
  leaq 47(,%rcx,8), %rax
  andq $-16, %rax
  subq %rax, %rsp
  xorl %eax, %eax
1:
  cmpq %rcx, %rax
  jae 2f
  movq (%rdx,%rax,8), %r11
  movq %r11, 32(%rsp,%rax,8)
  incq %rax
  jmp 1b
2:
  movq (%rsi), %rcx
  movq 8(%rsi), %rdx
  movq 16(%rsi), %r8
  movq 24(%rsi), %r9
  callq *%r10
  .globl SimCallEfiapiReturn
SimCallEfiapiReturn:
  leaq -16(%rbp), %rsp
  popq %r12
  popq %rbx
  popq %rbp
  .cfi_def_cfa %rsp, 8
  retq
  .cfi_endproc
  .size SimCallEfiapi, .-SimCallEfiapi
)");

extern "C" char SimCallEfiapiReturn[];

namespace sim {

const void* EfiapiCallSite() { return SimCallEfiapiReturn; }

}  // namespace sim
