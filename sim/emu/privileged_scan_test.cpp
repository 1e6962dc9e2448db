// The privileged-instruction finder: each kind found at its exact address with its length
// (control-register moves with both registers, extended ones included), and the same
// bytes inside another instruction's immediate or displacement not taken for one.
#include "sim/emu/privileged_scan.h"

#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Expect {
  std::uint64_t offset;
  std::uint8_t size;
  sim::PrivilegedKind kind;
  std::uint8_t cr = 0;
  int reg = 0;
};

TEST(PrivilegedScan, FindsEachKindAtItsAddressAndNothingInsideOtherInstructions) {
  using K = sim::PrivilegedKind;
  struct Case {
    const char* name;
    Bytes code;
    std::vector<Expect> found;
  };
  const Case cases[] = {
      {"rdmsr", {0x0F, 0x32}, {{0, 2, K::kRdmsr}}},
      {"wrmsr", {0x0F, 0x30}, {{0, 2, K::kWrmsr}}},
      {"wbinvd", {0x0F, 0x09}, {{0, 2, K::kWbinvd}}},
      {"cli sti", {0xFA, 0xFB}, {{0, 1, K::kCli}, {1, 1, K::kSti}}},
      {"pushfq", {0x9C}, {{0, 1, K::kPushfq}}},
      {"pause", {0xF3, 0x90}, {{0, 2, K::kPause}}},
      {"mov rax, cr3", {0x0F, 0x20, 0xD8}, {{0, 3, K::kCrRead, 3, UC_X86_REG_RAX}}},
      {"mov rcx, cr0", {0x0F, 0x20, 0xC1}, {{0, 3, K::kCrRead, 0, UC_X86_REG_RCX}}},
      {"mov cr4, rax", {0x0F, 0x22, 0xE0}, {{0, 3, K::kCrWrite, 4, UC_X86_REG_RAX}}},
      {"mov cr0, r8", {0x41, 0x0F, 0x22, 0xC0}, {{0, 4, K::kCrWrite, 0, UC_X86_REG_R8}}},
      {"mov r15, cr4", {0x41, 0x0F, 0x20, 0xE7}, {{0, 4, K::kCrRead, 4, UC_X86_REG_R15}}},
      // mov rax, rbx; mov ecx, 0xFE; rdmsr; ret: found after ordinary instructions.
      {"after other code", {0x48, 0x89, 0xD8, 0xB9, 0xFE, 0x00, 0x00, 0x00, 0x0F, 0x32, 0xC3}, {{8, 2, K::kRdmsr}}},
      // mov eax, 0x9C32FA0F: RDMSR, CLI and PUSHFQ bytes, all inside the immediate.
      {"in an immediate", {0xB8, 0x0F, 0xFA, 0x32, 0x9C, 0xC3}, {}},
      // mov [rax + 0x0F20300F], ecx: control-register move and WRMSR bytes in a displacement.
      {"in a displacement", {0x89, 0x88, 0x0F, 0x30, 0x20, 0x0F, 0xC3}, {}},
      {"ordinary moves", {0x48, 0x89, 0xD8, 0x8B, 0x01, 0x89, 0x11}, {}},
  };
  constexpr std::uint64_t kBase = 0x12340000;
  for (const Case& c : cases) {
    const auto found = sim::FindPrivilegedInstructions(c.code, kBase);
    ASSERT_EQ(c.found.size(), found.size()) << c.name;
    for (std::size_t i = 0; i < found.size(); ++i) {
      const Expect& e = c.found[i];
      EXPECT_EQ(kBase + e.offset, found[i].address) << c.name;
      EXPECT_EQ(e.size, found[i].size) << c.name;
      EXPECT_EQ(e.kind, found[i].kind) << c.name;
      if (e.kind == K::kCrRead || e.kind == K::kCrWrite) {
        EXPECT_EQ(e.cr, found[i].cr) << c.name;
        EXPECT_EQ(e.reg, found[i].reg) << c.name;
      }
    }
  }
}

}  // namespace
