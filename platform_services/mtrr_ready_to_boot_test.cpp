// The ready-to-boot MTRR reprogramming on simulated boards: the default board before and
// after, the aperture, the top of upper usable memory, the retry with the old default
// type, a failed computation that stays armed, and the copy to every processor.
#include "platform_services/mtrr_ready_to_boot.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "platform_services/mtrr_registers.h"
#include "sim/board/board_parser.h"
#include "sim/board/default_board.h"
#include "sim/testing/host_harness.h"
#include "support/frame/driver_frame.h"
#include "support/uefi/mp_services.h"

namespace {

constexpr UINT64 kG = 0x40000000ULL;

// The default board with some MSRs of every processor replaced (a value of ~0 removes
// the entry).
sim::Board BoardWithMsrs(const std::map<std::uint32_t, std::uint64_t>& msrs) {
  nlohmann::json board = nlohmann::json::parse(sim::DefaultBoardJson());
  nlohmann::json& list = board["processor_defaults"]["msrs"];
  for (const auto& [index, value] : msrs) {
    bool found = false;
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (std::stoull((*it)["index"].get<std::string>(), nullptr, 16) != index) continue;
      found = true;
      (*it)["value"] = "0x" + ([](std::uint64_t v) {
                         char s[24];
                         std::snprintf(s, sizeof s, "%llX", static_cast<unsigned long long>(v));
                         return std::string(s);
                       })(value);
    }
    EXPECT_TRUE(found) << std::hex << index;
  }
  std::string error;
  std::optional<sim::Board> b = sim::ParseBoard(board.dump(), "test board", &error);
  EXPECT_TRUE(b) << error;
  return *b;
}

// The boot processor's registers as a settings block, read by the host.
MtrrSettings Registers(sim::Machine& m, std::size_t processor) {
  MtrrSettings s{};
  for (UINT32 i = 0; i < kMtrrFixedRegisterCount; ++i)
    s.fixed[i] = m.Msr(processor, kMtrrFixedRegions[i].msr).value_or(0);
  for (UINT32 i = 0; i < 10; ++i) {
    s.variables[i].base = m.Msr(processor, MtrrVariableBaseMsr(i)).value_or(0);
    s.variables[i].mask = m.Msr(processor, MtrrVariableMaskMsr(i)).value_or(0);
  }
  s.defaultType = m.Msr(processor, kMsrMtrrDefaultType).value_or(0);
  return s;
}

struct Expect {
  UINT64 address;
  UINT32 before;
  UINT32 after;
};

// Runs the computation on the board and checks the type of each address before and after.
void CheckBeforeAndAfter(const sim::Board& board, const std::vector<Expect>& expects, UINT64 defaultAfter) {
  sim::testing::HostHarness h(board);
  const MtrrCpuInfo cpu = MtrrQueryCpu();
  EXPECT_EQ(18 * kG, MtrrTopOfUpperUsableMemory()) << "the default board's 0x4_8000_0001 masked";
  const MtrrSettings before = Registers(h.machine(), 0);
  for (const Expect& e : expects) EXPECT_EQ(e.before, MtrrTypeAt(before, cpu, e.address)) << std::hex << e.address;
  MtrrSettings written{};
  ASSERT_EQ(EFI_SUCCESS, MtrrReadyToBootCompute(&written));
  const MtrrSettings after = Registers(h.machine(), 0);
  EXPECT_EQ(defaultAfter, after.defaultType);
  for (const Expect& e : expects) EXPECT_EQ(e.after, MtrrTypeAt(after, cpu, e.address)) << std::hex << e.address;
  EXPECT_EQ(0, std::memcmp(before.fixed, after.fixed, sizeof(before.fixed))) << "fixed registers stay as read";
  EXPECT_TRUE(h.machine().MsrFaults().empty());
}

constexpr UINT32 UC = MtrrUncacheable, WC = MtrrWriteCombining, WP = MtrrWriteProtected, WB = MtrrWriteBack;

TEST(MtrrReadyToBoot, DefaultBoardFlashBackToUncachedWithWriteBackDefault) {
  CheckBeforeAndAfter(sim::DefaultBoard(),
                      {{0x10000000, WB, WB},
                       {0x90000000, UC, UC},
                       {0xFF000000, WP, UC},
                       {0xFFFFF000, WP, UC},
                       {4 * kG, WB, WB},
                       {18 * kG - 0x1000, WB, WB},
                       {18 * kG, UC, UC},
                       {256 * kG, UC, UC}},
                      0xC06);
}

TEST(MtrrReadyToBoot, TheApertureWriteCombiningRangeBecomesUncached) {
  // The aperture at the BAR of 0:2.0 (0x40_0000_0000), 256 MiB, in variable pair 5.
  CheckBeforeAndAfter(BoardWithMsrs({{0x20A, 0x4000000001}, {0x20B, 0x7FF0000800}}),
                      {{256 * kG, WC, UC}, {256 * kG + 0x0FFFF000, WC, UC}, {0xFF000000, WP, UC}, {4 * kG, WB, WB}},
                      0xC06);
}

TEST(MtrrReadyToBoot, MemoryUpToTheTopOfUpperUsableMemoryBecomesWriteBack) {
  // Without pair 3 write-back ends at 16 GiB, below the 18 GiB top: [4 GiB, 32 GiB) is
  // tried first and fits.
  CheckBeforeAndAfter(BoardWithMsrs({{0x206, 0}, {0x207, 0}}),
                      {{16 * kG, UC, WB}, {18 * kG, UC, WB}, {32 * kG - 0x1000, UC, WB}, {32 * kG, UC, UC}}, 0xC06);
}

TEST(MtrrReadyToBoot, TooManyExceptionsKeepTheOldDefaultType) {
  // Two variable pairs: [0, 2 GiB) and [4 GiB, 8 GiB) write-back over an uncached default;
  // a write-back default would need uncached pairs for [2 GiB, 4 GiB) and everything above
  // 8 GiB.
  CheckBeforeAndAfter(BoardWithMsrs({{0xFE, 0xD02}, {0x202, 0x100000006}, {0x203, 0x7F00000800}}),
                      {{0x10000000, WB, WB},
                       {0x90000000, UC, UC},
                       {4 * kG, WB, WB},
                       {0xFF000000, UC, UC},
                       // Up to the top of upper usable memory: [4 GiB, 32 GiB) fits as one 32 GiB
                       // write-back pair with [2 GiB, 4 GiB) carved out uncached.
                       {8 * kG, UC, WB},
                       {32 * kG - 0x1000, UC, WB},
                       {32 * kG, UC, UC}},
                      0xC00);
}

int gHandlerRuns = 0;
void EFIAPI CountingHandler(EFI_EVENT event, void* context) {
  ++gHandlerRuns;
  MtrrReadyToBootHandler(event, context);
}

TEST(MtrrReadyToBoot, AFailedComputationChangesNothingAndRunsAgainAtTheNextSignal) {
  // CPUID leaf 1 without the MTRR feature flag.
  nlohmann::json board = nlohmann::json::parse(sim::DefaultBoardJson());
  for (auto& leaf : board["processor_defaults"]["cpuid"])
    if (leaf["leaf"] == "0x00000001") leaf["edx"] = "0xBFEBEBFF";
  std::string error;
  sim::testing::HostHarness h(*sim::ParseBoard(board.dump(), "no mtrr", &error));
  const MtrrSettings before = Registers(h.machine(), 0);
  MtrrSettings written{};
  EXPECT_EQ(EFI_UNSUPPORTED, MtrrReadyToBootCompute(&written));
  EFI_EVENT event = nullptr;
  gHandlerRuns = 0;
  ASSERT_EQ(EFI_SUCCESS, gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountingHandler, nullptr,
                                            &kEventGroupReadyToBoot, &event));
  h.core().SignalEventGroup(kEventGroupReadyToBoot);
  h.core().SignalEventGroup(kEventGroupReadyToBoot);
  EXPECT_EQ(2, gHandlerRuns);
  const MtrrSettings after = Registers(h.machine(), 0);
  EXPECT_EQ(0, std::memcmp(&before, &after, sizeof(before)));
}

// MP services as a test double: runs the procedure on every other processor in turn.
struct FakeMp {
  EFI_MP_SERVICES_PROTOCOL protocol;
  sim::Machine* machine;
  int calls;
  BOOLEAN single_thread;
  UINTN timeout;
  static FakeMp* self;
  static EFI_STATUS EFIAPI StartupAllAPs(EFI_MP_SERVICES_PROTOCOL*, EFI_AP_PROCEDURE procedure, BOOLEAN single,
                                         EFI_EVENT, UINTN timeout, VOID* argument, UINTN** failed) {
    EXPECT_EQ(nullptr, failed);
    ++self->calls;
    self->single_thread = single;
    self->timeout = timeout;
    for (std::size_t p = 1; p < self->machine->ProcessorCount(); ++p) {
      self->machine->SetCurrentProcessor(p);
      procedure(argument);
    }
    self->machine->SetCurrentProcessor(0);
    return EFI_SUCCESS;
  }
};
FakeMp* FakeMp::self = nullptr;

TEST(MtrrReadyToBoot, EveryProcessorEndsEqualToTheBootProcessorAndTheEventCloses) {
  sim::testing::HostHarness h(sim::DefaultBoard());
  FakeMp mp{};
  mp.protocol.StartupAllAPs = FakeMp::StartupAllAPs;
  mp.machine = &h.machine();
  FakeMp::self = &mp;
  h.core().InstallProtocol(nullptr, kMpServicesProtocolGuid, &mp.protocol);
  EFI_EVENT event = nullptr;
  gHandlerRuns = 0;
  ASSERT_EQ(EFI_SUCCESS, gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountingHandler, nullptr,
                                            &kEventGroupReadyToBoot, &event));
  const MtrrSettings before = Registers(h.machine(), 1);
  h.core().SignalEventGroup(kEventGroupReadyToBoot);
  h.core().SignalEventGroup(kEventGroupReadyToBoot);
  EXPECT_EQ(1, gHandlerRuns) << "closed after success";
  EXPECT_EQ(1, mp.calls);
  EXPECT_EQ(kFalse, mp.single_thread);
  EXPECT_EQ(0u, mp.timeout);
  const MtrrSettings bsp = Registers(h.machine(), 0);
  EXPECT_NE(0, std::memcmp(&before, &bsp, sizeof(bsp)));
  for (std::size_t p = 1; p < h.machine().ProcessorCount(); ++p) {
    const MtrrSettings ap = Registers(h.machine(), p);
    EXPECT_EQ(0, std::memcmp(&bsp, &ap, sizeof(bsp))) << "processor " << p;
  }
  FakeMp::self = nullptr;
}

}  // namespace
