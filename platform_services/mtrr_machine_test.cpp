// Live MTRR programming on the simulated processor of the default board: the write
// protocol as the machine records it, and the registers it leaves behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform_services/mtrr_calculator.h"
#include "platform_services/mtrr_effective.h"
#include "platform_services/mtrr_registers.h"
#include "sim/board/default_board.h"
#include "sim/testing/host_harness.h"

namespace {

using sim::Access;
using sim::AccessKind;

// A compact text per access: what the write protocol's order is about.
std::string Describe(const Access& a) {
  char text[64];
  switch (a.kind) {
    case AccessKind::kInterruptsOff:
      return "cli";
    case AccessKind::kInterruptsOn:
      return "sti";
    case AccessKind::kWbinvd:
      return "wbinvd";
    case AccessKind::kCrWrite:
      std::snprintf(text, sizeof text, "cr%llu=%llX", static_cast<unsigned long long>(a.address),
                    static_cast<unsigned long long>(a.value));
      return text;
    case AccessKind::kMsrWrite:
      std::snprintf(text, sizeof text, "wrmsr %llX=%llX", static_cast<unsigned long long>(a.address),
                    static_cast<unsigned long long>(a.value));
      return text;
    default:
      return "";
  }
}

// The effective type at `address` under the variable MTRRs and the default type.
UINT32 TypeAt(const MtrrSettings& settings, const MtrrCpuInfo& info, UINT64 address) {
  MtrrRange storage[64];
  MtrrRangeList list{};
  EXPECT_EQ(EFI_SUCCESS, MtrrBuildEffectiveList(settings, info, storage, 64, &list));
  for (UINT32 i = 0; i < list.count; ++i)
    if (address >= list.entries[i].base && address < MtrrRangeEnd(list.entries[i])) return list.entries[i].type;
  return 0xFF;
}

}  // namespace

TEST(MtrrOnTheSimulatedMachine, LiveRangeChangeFollowsTheWriteProtocol) {
  sim::testing::HostHarness h(sim::DefaultBoard());
  const std::uint64_t cr0 = h.machine().Cr(0, 0), cr3 = h.machine().Cr(0, 3), cr4 = h.machine().Cr(0, 4);
  const std::uint64_t defaultType = *h.machine().Msr(0, 0x2FF);
  ASSERT_NE(0u, defaultType & kMtrrDefaultEnable);

  h.machine().SetRecording(true);
  // A 64 MiB uncached hole at 1 GiB inside the board's write-back memory.
  ASSERT_EQ(EFI_SUCCESS, MtrrSetRangeInSettings(nullptr, 0x40000000, 0x4000000, MtrrUncacheable));
  h.machine().SetRecording(false);

  std::vector<std::string> seq;
  for (const Access& a : h.machine().Accesses())
    if (std::string d = Describe(a); !d.empty()) seq.push_back(d);
  char buf[64];
  auto hex = [&](const char* fmt, unsigned long long v) {
    std::snprintf(buf, sizeof buf, fmt, v);
    return std::string(buf);
  };
  ASSERT_GE(seq.size(), 12u);
  const std::vector<std::string> begin = {"cli",
                                          hex("cr0=%llX", (cr0 | (1ULL << 30)) & ~(1ULL << 29)),
                                          "wbinvd",
                                          hex("cr4=%llX", cr4 & ~0x80ULL),
                                          hex("cr3=%llX", cr3),
                                          hex("wrmsr 2FF=%llX", defaultType & ~kMtrrDefaultEnable)};
  EXPECT_EQ(begin, std::vector<std::string>(seq.begin(), seq.begin() + begin.size()));
  const std::vector<std::string> end = {hex("wrmsr 2FF=%llX", defaultType),
                                        hex("cr3=%llX", cr3),
                                        "wbinvd",
                                        hex("cr0=%llX", cr0),
                                        hex("cr4=%llX", cr4),
                                        "sti"};
  EXPECT_EQ(end, std::vector<std::string>(seq.end() - end.size(), seq.end()));
  for (std::size_t i = begin.size(); i < seq.size() - end.size(); ++i)
    EXPECT_EQ(0u, seq[i].rfind("wrmsr 2", 0)) << "only variable MTRRs change between: " << seq[i];

  // The registers now describe the hole: the effective type at 1 GiB is uncached,
  // just below and above it still write-back.
  MtrrSettings now{};
  ASSERT_EQ(EFI_SUCCESS, MtrrReadAll(&now));
  const MtrrCpuInfo info = MtrrQueryCpu();
  EXPECT_EQ(UINT32{MtrrUncacheable}, TypeAt(now, info, 0x40000000));
  EXPECT_EQ(UINT32{MtrrUncacheable}, TypeAt(now, info, 0x43FFF000));
  EXPECT_EQ(UINT32{MtrrWriteBack}, TypeAt(now, info, 0x3FFFF000));
  EXPECT_EQ(UINT32{MtrrWriteBack}, TypeAt(now, info, 0x44000000));
  EXPECT_TRUE(h.machine().MsrFaults().empty());
}
