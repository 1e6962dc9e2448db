// The driver frame on a simulated board: table recording, HOB list lookup and the
// time-base wait on the PM timer.
#include "support/frame/driver_frame.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "sim/testing/host_harness.h"
#include "support/lib/lookup.h"

namespace {

using sim::Access;
using sim::AccessKind;

// The single GUID HOB here is the one the timer-frequency search matches, so the time-base step
// returns before touching the timer.
constexpr const char* kTimerHob =
    R"({"hobs": {"list": [{"type": "guid", "guid": "3FCA54F6-E1A2-4B20-BE76-926B4B48BFAA", "size": 8}]}})";
constexpr const char* kNoHobs = R"({"hobs": {"list": []}})";

// Counts the logged accesses of one kind.
std::size_t Count(const std::vector<Access>& log, AccessKind kind) {
  return std::count_if(log.begin(), log.end(), [&](const Access& a) { return a.kind == kind; });
}

// Runs the time-base step and returns how far the 24-bit counter moved while it ran.
std::uint32_t TicksWaited(sim::testing::HostHarness& h) {
  const std::uint32_t before = h.machine().PmTimerValue() & 0xFFFFFF;
  FrameTimeBaseStep(nullptr, h.SystemTable());
  // Both readings and their difference are masked to 24 bits, so a wrap still measures correctly.
  // A start of 0xFFFF00 and an end of 0x00006C give 0x16C, which is 364.
  return ((h.machine().PmTimerValue() & 0xFFFFFF) - before) & 0xFFFFFF;
}

}  // namespace

TEST(DriverFrame, RecordsTablesAndKeepsRuntimeServicesOnlyWhenAsked) {
  sim::testing::HostHarness h(sim::testing::BoardWith("{}"));
  // Clears the globals left by earlier cases, so the null gRT check below reflects only this run.
  FrameReset();
  const FrameStep plain[] = {FrameRecordTables, FrameLocateHobList};
  auto startup = [](EFI_HANDLE, EFI_SYSTEM_TABLE*) -> EFI_STATUS { return EFI_NOT_READY; };
  EXPECT_EQ(EFI_NOT_READY, FrameRun(plain, startup, nullptr, h.SystemTable())) << "the start-up status is returned";
  EXPECT_EQ(h.SystemTable(), gST);
  EXPECT_EQ(h.SystemTable()->BootServices, gBS);
  EXPECT_EQ(nullptr, gRT);
  EXPECT_EQ(h.HobList(), HobListGet());

  // Only this step writes gRT. gST and gBS keep the values from the first run.
  const FrameStep keeping[] = {FrameRecordTablesKeepRuntime};
  EXPECT_EQ(EFI_NOT_READY, FrameRun(keeping, startup, nullptr, h.SystemTable()));
  EXPECT_EQ(h.SystemTable()->RuntimeServices, gRT);
}

TEST(DriverFrame, TimerHobPresentMeansNoPortReadAndNoInterruptChange) {
  sim::testing::HostHarness h(sim::testing::BoardWith(kTimerHob));
  // Recording makes every port, flag and interrupt access appear in Accesses.
  h.machine().SetRecording(true);
  FrameTimeBaseStep(nullptr, h.SystemTable());
  const auto& log = h.machine().Accesses();
  // The HOB check comes before any flag read or timer read, so all four counts stay zero.
  EXPECT_EQ(0u, Count(log, AccessKind::kIoRead));
  EXPECT_EQ(0u, Count(log, AccessKind::kFlagsRead));
  EXPECT_EQ(0u, Count(log, AccessKind::kInterruptsOff));
  EXPECT_EQ(0u, Count(log, AccessKind::kInterruptsOn));
}

TEST(DriverFrame, WaitMasksInterruptsAndRestoresTheStateItFound) {
  // Runs once with interrupts starting enabled and once with them starting disabled.
  for (bool enabled : {true, false}) {
    sim::testing::HostHarness h(sim::testing::BoardWith(std::string(R"({"machine": {"interrupts_enabled": )") +
                                                        (enabled ? "true" : "false") + "}}"));
    h.machine().SetRecording(true);
    FrameTimeBaseStep(nullptr, h.SystemTable());
    EXPECT_EQ(enabled, h.machine().InterruptsEnabled(0));
    const auto& log = h.machine().Accesses();
    // Interrupts go off before the first timer read and stay off through the last one.
    const auto firstRead = std::find_if(log.begin(), log.end(), [](const Access& a) {
      return a.kind == AccessKind::kIoRead && a.address == kPmTimerPort;
    });
    ASSERT_NE(log.end(), firstRead);
    const auto off =
        std::find_if(log.begin(), log.end(), [](const Access& a) { return a.kind == AccessKind::kInterruptsOff; });
    EXPECT_LT(off - log.begin(), firstRead - log.begin());
    // When interrupts started off, the step restores them with InterruptsOff, so InterruptsOn is
    // never logged.
    EXPECT_EQ(enabled ? 1u : 0u, Count(log, AccessKind::kInterruptsOn)) << "never enabled when it was off";
  }
}

// The target is start plus 363. The loop ends at the first read past it, so at least 364 ticks
// pass.
TEST(DriverFrame, WaitLastsJustPast364TicksWhateverTheStartValueAndHighBits) {
  struct Case {
    const char* patch;
    const char* what;
  };
  // The start values sit at zero, just before the 24-bit wrap and just below bit 23. The high-bits
  // option sets the upper byte of each 32-bit read, which the step must ignore.
  const Case cases[] = {
      {R"({"machine": {"pm_timer_start": 0}})", "from zero"},
      {R"({"machine": {"pm_timer_start": "0xFFFF00"}})", "across the 24-bit wrap"},
      {R"({"machine": {"pm_timer_start": "0xFFFF00", "pm_timer_high_bits": "0xFF"}})", "a 32-bit timer"},
      {R"({"machine": {"pm_timer_start": "0x7FFFF0", "pm_timer_high_bits": "0x5A"}})", "across bit 23"},
  };
  for (const Case& c : cases) {
    sim::testing::HostHarness h(sim::testing::BoardWith(c.patch));
    const std::uint32_t ticks = TicksWaited(h);
    // One timer read costs about 3.6 ticks of virtual time, so the loop overshoots by
    // less than two reads; it must neither end early nor wait a whole wrap.
    EXPECT_GE(ticks, 364u) << c.what;
    EXPECT_LT(ticks, 364u + 12u) << c.what;
  }
}

TEST(DriverFrame, NoHobListLeavesSearchesEmptyAndTheStepWaits) {
  sim::testing::HarnessOptions options;
  // Without the installed list the configuration table has no HOB list, so lookups return null.
  options.install_hob_list = false;
  sim::testing::HostHarness h(sim::testing::BoardWith(kNoHobs), options);
  FrameLocateHobList(nullptr, h.SystemTable());
  EXPECT_EQ(nullptr, HobListGet());
  EXPECT_EQ(nullptr, HobFindGuid(kTimerFrequencyHobGuid));
  // A failed search counts as a missing timer HOB, so the step still waits the full time.
  EXPECT_GE(TicksWaited(h), 364u);
}
