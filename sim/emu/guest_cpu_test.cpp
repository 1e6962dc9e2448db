// The emulator seam on hand-assembled guest code: MMIO of every width reaching the
// machine as one access, privileged instructions performed on the machine model, host
// functions with stack arguments, nesting, and faults that end only the call they hit.
#include "sim/emu/guest_cpu.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <vector>

#include "sim/board/default_board.h"
#include "sim/emu/privileged_scan.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using GuestFn = std::uint64_t(EFIAPI*)(std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t,
                                       std::uint64_t);

Bytes Imm64(std::uint64_t v) {
  Bytes b(8);
  std::memcpy(b.data(), &v, 8);
  return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class GuestCpuTest : public ::testing::Test {
 protected:
  GuestCpuTest() {
    sim::DxeCoreOptions o;
    o.echoFaults = false;
    core_ = std::make_unique<sim::DxeCore>(clock_, o);
    std::string error;
    cpu_ = sim::GuestCpu::Create(*core_, machine_, options_, &error);
    EXPECT_NE(nullptr, cpu_) << error;
  }
  ~GuestCpuTest() override {
    cpu_.reset();
    core_.reset();
  }

  // Places `code` in boot-services code pages as an image and returns its address.
  template <class Fn = GuestFn>
  Fn Place(const Bytes& code) {
    const std::uint64_t base = core_->AllocatePages(EfiBootServicesCode, 1);
    std::memcpy(reinterpret_cast<void*>(base), code.data(), code.size());
    const auto found = sim::FindPrivilegedInstructions(code, base);
    cpu_->AddImage("probe", base, 4096, found);
    return reinterpret_cast<Fn>(base);
  }

  sim::VirtualClock clock_;
  sim::Board board_ = sim::DefaultBoard();
  sim::Machine machine_{board_, clock_};
  sim::GuestCpuOptions options_;
  std::unique_ptr<sim::DxeCore> core_;
  std::unique_ptr<sim::GuestCpu> cpu_;
};

TEST_F(GuestCpuTest, MmioOfEveryWidthReachesTheMachineAsOneAccess) {
  struct Case {
    const char* name;
    Bytes load;   // reads [RCX] into RAX
    Bytes store;  // writes RDX to [RCX]
    std::uint8_t width;
  };
  const Case cases[] = {
      {"8-bit", {0x0F, 0xB6, 0x01}, {0x88, 0x11}, 1},
      {"16-bit", {0x0F, 0xB7, 0x01}, {0x66, 0x89, 0x11}, 2},
      {"32-bit", {0x8B, 0x01}, {0x89, 0x11}, 4},
      {"64-bit", {0x48, 0x8B, 0x01}, {0x48, 0x89, 0x11}, 8},
  };
  // An address in the sideband window, whose registers read back what was written.
  const std::uint64_t reg = 0xE0000000 + 0x100;
  for (const Case& c : cases) {
    machine_.ClearAccesses();
    machine_.SetRecording(true);
    const auto fn = Place(Cat({c.store, c.load, {0xC3}}));
    const std::uint64_t value = 0x1122334455667788ull;
    const std::uint64_t mask = c.width == 8 ? ~0ull : (1ull << (8 * c.width)) - 1;
    const std::uint64_t got = sim::CallImage(fn, reg, value, 0, 0, 0, 0);
    machine_.SetRecording(false);
    ASSERT_EQ(2u, machine_.Accesses().size()) << c.name;
    const sim::Access& w = machine_.Accesses()[0];
    const sim::Access& r = machine_.Accesses()[1];
    EXPECT_EQ(sim::AccessKind::kMmioWrite, w.kind) << c.name;
    EXPECT_EQ(c.width, w.width) << c.name;
    EXPECT_EQ(value & mask, w.value) << c.name;
    EXPECT_EQ(sim::AccessKind::kMmioRead, r.kind) << c.name;
    EXPECT_EQ(c.width, r.width) << c.name;
    EXPECT_EQ(reg, r.address) << c.name;
    EXPECT_EQ(r.value, got & mask) << c.name;
  }
}

TEST_F(GuestCpuTest, PrivilegedInstructionsActOnTheMachineModel) {
  // wrmsr(0x2FF, RDX:RAX from the second argument); rdmsr back; cli; pushfq; pop rax;
  // sti; ret with the flags seen inside.
  const Bytes code = Cat({{0xB9, 0xFF, 0x02, 0x00, 0x00},  // mov ecx, 0x2FF (default memory type)
                          {0x48, 0x89, 0xD0},              // mov rax, rdx
                          {0x48, 0xC1, 0xEA, 0x20},        // shr rdx, 32
                          {0x0F, 0x30},                    // wrmsr
                          {0xFA},                          // cli
                          {0x9C},                          // pushfq
                          {0x58},                          // pop rax
                          {0xFB},                          // sti
                          {0xC3}});
  const auto fn = Place(code);
  machine_.SetInterrupts(true);
  const std::uint64_t flags = sim::CallImage(fn, 0, 0x0000000000000C06ull, 0, 0, 0, 0);
  EXPECT_EQ(0x0C06ull, machine_.Msr(0, 0x2FF).value_or(0)) << "WRMSR reached the boot processor's MSR";
  EXPECT_EQ(0u, flags & (1u << 9)) << "PUSHFQ shows the flag CLI cleared";
  EXPECT_NE(0u, flags & 2u);
  EXPECT_TRUE(machine_.InterruptsEnabled(0)) << "STI set it again";
  EXPECT_EQ(4u, sim::FindPrivilegedInstructions(code, 0).size());
}

// Host functions the guest calls: six arguments, two of them on the stack.
struct SixProtocol {
  std::uint64_t(EFIAPI* Sum)(std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t);
};
std::uint64_t EFIAPI WeightedSum(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d, std::uint64_t e,
                                 std::uint64_t f) {
  return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f;
}
constexpr EFI_GUID kSixGuid = "0B1F5D27-7E1A-4C55-9D3B-2B8C2F6E1A01"_guid;

TEST_F(GuestCpuTest, HostFunctionsGetRegisterAndStackArguments) {
  auto* six = static_cast<SixProtocol*>(core_->AllocatePool(EfiBootServicesData, sizeof(SixProtocol)));
  six->Sum = WeightedSum;
  core_->InstallProtocol(nullptr, kSixGuid, six);
  // sub rsp, 56; mov [rsp+32], 5; mov [rsp+40], 6; mov rax, six; call [rax]; add rsp, 56; ret
  const Bytes code = Cat({{0x48, 0x83, 0xEC, 0x38},
                          {0x48, 0xC7, 0x44, 0x24, 0x20, 0x05, 0x00, 0x00, 0x00},
                          {0x48, 0xC7, 0x44, 0x24, 0x28, 0x06, 0x00, 0x00, 0x00},
                          {0x48, 0xB8},
                          Imm64(reinterpret_cast<std::uint64_t>(six)),
                          {0xFF, 0x10},
                          {0x48, 0x83, 0xC4, 0x38},
                          {0xC3}});
  const auto fn = Place(code);
  EXPECT_EQ(WeightedSum(1, 2, 3, 4, 5, 6), sim::CallImage(fn, 1, 2, 3, 4, 0, 0));
  EXPECT_EQ(1u, cpu_->Stats().host_calls);
}

// Calls back into the guest function it is handed, through the gate: image -> simulator
// -> image, as deep as the guest keeps asking.
std::uint64_t EFIAPI Recurse(std::uint64_t guest, std::uint64_t depth, std::uint64_t stop, std::uint64_t, std::uint64_t,
                             std::uint64_t) {
  return sim::CallImage(reinterpret_cast<GuestFn>(guest), guest, depth + 1, stop, 0, 0, 0);
}
constexpr EFI_GUID kRecurseGuid = "0B1F5D27-7E1A-4C55-9D3B-2B8C2F6E1A02"_guid;

TEST_F(GuestCpuTest, NestedCallsWorkUpToTheDepthLimit) {
  auto* recurse = static_cast<SixProtocol*>(core_->AllocatePool(EfiBootServicesData, sizeof(SixProtocol)));
  recurse->Sum = Recurse;
  core_->InstallProtocol(nullptr, kRecurseGuid, recurse);
  // The guest (RCX = itself, RDX = depth): return depth when it reaches `stop`, else call
  // Recurse(self, depth) and add one to what comes back.
  //   cmp rdx, R8 ; jae done ; push rbx ; sub rsp, 48 ; mov rax, recurse ; call [rax] ;
  //   add rsp, 48 ; pop rbx ; inc rax ; ret ; done: mov rax, rdx ; ret
  const Bytes code = Cat({{0x4C, 0x39, 0xC2},
                          {0x73, 0x1A},
                          {0x53},
                          {0x48, 0x83, 0xEC, 0x30},
                          {0x48, 0xB8},
                          Imm64(reinterpret_cast<std::uint64_t>(recurse)),
                          {0xFF, 0x10},
                          {0x48, 0x83, 0xC4, 0x30},
                          {0x5B},
                          {0x48, 0xFF, 0xC0},
                          {0xC3},
                          {0x48, 0x89, 0xD0},
                          {0xC3}});
  const auto fn = Place(code);
  const auto self = reinterpret_cast<std::uint64_t>(fn);
  // Depth 0 to 10: ten nested runs below the first, each adding one on the way out.
  EXPECT_EQ(20u, sim::CallImage(fn, self, 0, 10, 0, 0, 0));
  EXPECT_TRUE(core_->FaultLog().empty());
  // Asked to go deeper than the limit, the innermost call is refused and the rest unwind.
  const std::uint64_t deep = sim::CallImage(fn, self, 0, 100, 0, 0, 0);
  EXPECT_NE(0u, deep);
  ASSERT_EQ(1u, core_->FaultLog().size());
  EXPECT_NE(std::string::npos, core_->FaultLog()[0].find("beyond the nesting limit of 16")) << core_->FaultLog()[0];
  // The seam is usable afterwards.
  EXPECT_EQ(4u, sim::CallImage(fn, self, 0, 2, 0, 0, 0));
}

TEST_F(GuestCpuTest, AFaultEndsOnlyItsOwnCallWithAnError) {
  struct Case {
    const char* name;
    Bytes code;
    const char* fault;
  };
  const Case cases[] = {
      {"write outside memory",
       {0x48, 0xB8, 0x00, 0x00, 0x00, 0x20, 0, 0, 0, 0, 0xC6, 0x00, 0x01, 0xC3},
       "write outside mapped memory at 0x20000000"},
      {"host code that is no entry point",
       Cat({{0x48, 0xB8}, Imm64(reinterpret_cast<std::uint64_t>(&Recurse) + 1), {0xFF, 0xD0, 0xC3}}),
       "call to an unknown address"},
      {"undefined opcode", {0x0F, 0x0B}, "invalid instruction"},
  };
  for (const Case& c : cases) {
    const std::size_t before = core_->FaultLog().size();
    const auto fn = Place(c.code);
    EXPECT_EQ(EFI_ABORTED, sim::CallImage(fn, 0, 0, 0, 0, 0, 0)) << c.name;
    ASSERT_EQ(before + 1, core_->FaultLog().size()) << c.name;
    EXPECT_NE(std::string::npos, core_->FaultLog().back().find(c.fault)) << c.name << ": " << core_->FaultLog().back();
  }
  // ret 42 still runs.
  EXPECT_EQ(42u, sim::CallImage(Place({0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3}), 0, 0, 0, 0, 0, 0));
}

// Host memory handed to a guest stays in view across calls only while the host process
// has it: a page unmapped between two calls is a fault on the second, and a page the host
// cannot write is read-only to the guest. Neither crashes the simulator.
TEST_F(GuestCpuTest, HostPagesFollowWhatTheHostProcessHas) {
  const auto read = Place({0x48, 0x8B, 0x01, 0xC3});                                 // mov rax, [rcx]; ret
  const auto write = Place({0x48, 0x89, 0x11, 0xB8, 0x07, 0x00, 0x00, 0x00, 0xC3});  // mov [rcx], rdx; mov eax, 7; ret
  struct Case {
    const char* name;
    int prot;
    bool unmap_between;  // the host unmaps the page after the first call
    GuestFn second;      // the call made after that
    std::uint64_t second_result;
    const char* fault;  // in the second call, or null
  };
  const Case cases[] = {
      {"kept while mapped", PROT_READ | PROT_WRITE, false, write, 7, nullptr},
      {"unmapped between calls", PROT_READ | PROT_WRITE, true, read, EFI_ABORTED, "read outside mapped memory"},
      {"read-only to the host", PROT_READ, false, write, EFI_ABORTED, "write to read-only memory"},
  };
  for (const Case& c : cases) {
    void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, page) << c.name;
    *static_cast<std::uint64_t*>(page) = 0x5A5A0000u + c.prot;
    mprotect(page, 4096, c.prot);
    const auto address = reinterpret_cast<std::uint64_t>(page);
    EXPECT_EQ(0x5A5A0000u + c.prot, sim::CallImage(read, address, 0, 0, 0, 0, 0)) << c.name;
    if (c.unmap_between) munmap(page, 4096);
    const std::size_t before = core_->FaultLog().size();
    EXPECT_EQ(c.second_result, sim::CallImage(c.second, address, 0x1234, 0, 0, 0, 0)) << c.name;
    if (c.fault == nullptr) {
      EXPECT_EQ(before, core_->FaultLog().size()) << c.name;
      EXPECT_EQ(0x1234u, *static_cast<std::uint64_t*>(page)) << c.name;
    } else {
      ASSERT_EQ(before + 1, core_->FaultLog().size()) << c.name;
      EXPECT_NE(std::string::npos, core_->FaultLog().back().find(c.fault))
          << c.name << ": " << core_->FaultLog().back();
    }
    if (!c.unmap_between) munmap(page, 4096);
  }
}

// Among several host pages in view, only those the process gave up leave the guest's view.
TEST_F(GuestCpuTest, OnlyTheVanishedAmongManyHostPagesAreDropped) {
  const auto read = Place({0x48, 0x8B, 0x01, 0xC3});  // mov rax, [rcx]; ret
  constexpr std::size_t kPages = 6;
  auto* block = static_cast<std::uint8_t*>(
      mmap(nullptr, kPages * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(MAP_FAILED, static_cast<void*>(block));
  auto at = [&](std::size_t i) { return reinterpret_cast<std::uint64_t>(block + i * 4096); };
  for (std::size_t i = 0; i < kPages; ++i) {
    *reinterpret_cast<std::uint64_t*>(at(i)) = 100 + i;
    EXPECT_EQ(100 + i, sim::CallImage(read, at(i), 0, 0, 0, 0, 0));
  }
  const std::size_t gone[] = {1, 4};
  for (std::size_t i : gone) munmap(block + i * 4096, 4096);
  for (std::size_t i = 0; i < kPages; ++i) {
    const bool vanished = i == gone[0] || i == gone[1];
    const std::size_t before = core_->FaultLog().size();
    EXPECT_EQ(vanished ? EFI_ABORTED : 100 + i, sim::CallImage(read, at(i), 0, 0, 0, 0, 0)) << "page " << i;
    EXPECT_EQ(before + (vanished ? 1 : 0), core_->FaultLog().size()) << "page " << i;
  }
  for (std::size_t i = 0; i < kPages; ++i)
    if (i != gone[0] && i != gone[1]) munmap(block + i * 4096, 4096);
}

// A function pointer the simulator is handed that lies in no image and no simulator code
// (code pages of an image since removed, a forged value) is reported, never jumped to.
TEST_F(GuestCpuTest, ACallToAnAddressInNoImageIsRefused) {
  const auto fn = Place({0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3});
  const auto base = reinterpret_cast<std::uint64_t>(fn);
  cpu_->RemoveImage(base);
  const std::pair<const char*, GuestFn> cases[] = {
      {"a removed image", fn},
      {"a forged value", reinterpret_cast<GuestFn>(0x12345678)},
  };
  for (const auto& [name, target] : cases) {
    const std::size_t before = core_->FaultLog().size();
    EXPECT_EQ(EFI_ABORTED, sim::CallImage(target, 0, 0, 0, 0, 0, 0)) << name;
    ASSERT_EQ(before + 1, core_->FaultLog().size()) << name;
    EXPECT_NE(std::string::npos, core_->FaultLog().back().find("the call was not made")) << core_->FaultLog().back();
  }
  // The simulator's own functions are still called directly.
  using HostFn = std::uint64_t(EFIAPI*)(std::uint64_t);
  const HostFn twice = [](std::uint64_t x) EFIAPI -> std::uint64_t { return 2 * x; };
  EXPECT_EQ(84u, sim::CallImage(twice, 42));
}

}  // namespace
