// The entry list: the template rows under their "Setup" settings, and the driver's
// submission to the consumer protocol, once, unless a switch or a recovery boot holds it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "entry_list_filter/entry_list.h"
#include "entry_list_filter/startup.h"
#include "sim/board_protocols/entry_list_consumer.h"
#include "sim/testing/host_harness.h"
#include "support/frame/driver_frame.h"

namespace {

using Entry = std::array<std::uint8_t, 16>;

// Sixteen distinct bytes, so a copied, an adjusted and a zeroed entry can be told apart byte by
// byte.
constexpr Entry kSample = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                           0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};

// Mirrors the build's adjustment: byte 1 becomes 3 and byte 12 becomes 8, so kSample's 0x11 and
// 0x1C change.
Entry Adjusted(Entry e) {
  e[1] = 3;
  e[12] = 8;
  return e;
}

TEST(EntryListBuild, EachKindUnderEachSetting) {
  struct Case {
    const char* what;
    UINT8 kind;
    int settingOffset;  // "Setup" byte set to `setting`; -1 for none
    UINT8 setting;
    Entry expected;  // the one entry passed on (the zeroed one when nothing was appended)
  };
  const Entry zero{};
  // The byte read is 3838 + kind, so kind 3 reads 3841. In the neighbour case 3840 gets 1 while
  // 3841 stays 0, which adjusts. Kind 8 with setting 7 is dropped, and kinds 0 and 9 are never
  // passed on.
  const Case cases[] = {
      {"kind 3, setting 0: adjusted", 3, 3841, 0, Adjusted(kSample)},
      {"kind 3, setting 2: as it is", 3, 3841, 2, kSample},
      {"kind 3, setting 1: dropped", 3, 3841, 1, zero},
      {"kind 3 reads byte 3841, not its neighbours", 3, 3840, 1, Adjusted(kSample)},
      {"kind 1 reads byte 3839", 1, 3839, 2, kSample},
      {"kind 8 reads byte 3846", 8, 3846, 7, zero},
      {"kind 0xFF: always as it is", 0xFF, 3841, 1, kSample},
      {"kind 0: never", 0, -1, 0, zero},
      {"kind 9: never", 9, 3847, 0, zero},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh all-zero Setup, so every byte not set reads as setting 0, adjust.
    std::vector<UINT8> setup(kSetupVariableSize, 0);
    if (c.settingOffset >= 0) setup[c.settingOffset] = c.setting;
    EntryTemplateRow row{c.kind, {}};
    std::memcpy(row.entry, kSample.data(), 16);
    Entry out{};
    // The count is 1 whether the row was appended or not, so only the output bytes tell the cases
    // apart.
    EXPECT_EQ(1, EntryListBuild(&row, 1, setup.data(), out.data(), 1)) << c.what;
    EXPECT_EQ(c.expected, out) << c.what;
  }
}

TEST(EntryListBuild, TheTableOfThisBuildIsOneAllZeroRow) {
  EXPECT_EQ(0, kEntryTemplateTable[0].kind);
  std::vector<UINT8> setup(kSetupVariableSize, 0);
  Entry out{};
  // The single row has kind 0, which is never passed on, so the zeroed entry goes out with count
  // 1.
  EXPECT_EQ(1, EntryListBuild(kEntryTemplateTable, 1, setup.data(), out.data(), 1));
  EXPECT_EQ(Entry{}, out);
}

// A simulated board with the driver's frame values recorded and an entry-list consumer
// that is not installed yet.
struct Rig {
  // Records the system table and the HOB list as two of the driver entry's constructor steps
  // would, without the time-base step.
  explicit Rig(const char* patch = "{}") : h(sim::testing::BoardWith(patch)) {
    FrameRecordTables(nullptr, h.SystemTable());
    FrameLocateHobList(nullptr, h.SystemTable());
  }
  ~Rig() { FrameReset(); }

  void SetSwitch(UINTN token, bool on) {
    ASSERT_EQ(EFI_SUCCESS, h.pcd()->Set(false, nullptr, token, sim::PcdType::kBool, on ? 1 : 0, "test"));
  }
  // Writes the boot mode into the first HOB, the hand-over record the driver reads on each
  // notification, so a test can change it between arrivals.
  void BootMode(EFI_BOOT_MODE mode) { static_cast<EFI_HOB_HANDOFF_INFO_TABLE*>(h.HobList())->BootMode = mode; }
  // A second consumer instance arriving: the notification runs again.
  void InstallAgain() { h.core().InstallProtocol(nullptr, kEntryListConsumerProtocolGuid, consumer.Protocol()); }

  sim::testing::HostHarness h;
  sim::EntryListConsumer consumer;
};

TEST(EntryListFilter, SubmitsTheZeroEntryOnceWhetherTheProtocolCameFirstOrLater) {
  // The consumer either exists before the start routine runs, and is handled by the signal at
  // event creation, or arrives afterwards.
  for (const bool protocolFirst : {true, false}) {
    Rig rig;
    if (protocolFirst) rig.consumer.Install(rig.h.core());
    ASSERT_EQ(EFI_SUCCESS, EntryListFilterStart(nullptr, rig.h.SystemTable()));
    if (!protocolFirst) {
      EXPECT_TRUE(rig.consumer.Submissions().empty());
      rig.consumer.Install(rig.h.core());
    }
    ASSERT_EQ(1u, rig.consumer.Submissions().size()) << protocolFirst;
    const sim::EntryListSubmission& s = rig.consumer.Submissions().front();
    // One all-zero entry with count 1 follows from the build's single kind-0 row; reserved is the
    // 0 the driver passes.
    EXPECT_EQ(1, s.count);
    EXPECT_EQ(std::vector<std::uint8_t>(16, 0), s.entries);
    EXPECT_EQ(0u, s.reserved);
    // The event closed itself: a later installation submits nothing more, and the block
    // was released.
    rig.InstallAgain();
    EXPECT_EQ(1u, rig.consumer.Submissions().size());
    // The block's address must be gone from the outstanding allocations, which shows that FreePool
    // ran after the submission.
    const auto outstanding = rig.h.core().Outstanding();
    EXPECT_TRUE(std::none_of(outstanding.begin(), outstanding.end(),
                             [&](const sim::AllocationInfo& a) { return a.address == s.address; }));
  }
}

TEST(EntryListFilter, ASwitchOrARecoveryBootKeepsItWaiting) {
  struct Case {
    const char* what;
    UINTN token;  // switch set; 0 for none
    EFI_BOOT_MODE mode;
  };
  // 409 and 400 are the driver's two switches; each case holds the submission by one cause alone.
  const Case cases[] = {
      {"token 409 TRUE", 409, BOOT_WITH_FULL_CONFIGURATION},
      {"token 400 TRUE", 400, BOOT_WITH_FULL_CONFIGURATION},
      {"recovery boot", 0, BOOT_IN_RECOVERY_MODE},
  };
  for (const Case& c : cases) {
    Rig rig;
    if (c.token != 0) rig.SetSwitch(c.token, true);
    rig.BootMode(c.mode);
    rig.consumer.Install(rig.h.core());
    ASSERT_EQ(EFI_SUCCESS, EntryListFilterStart(nullptr, rig.h.SystemTable())) << c.what;
    rig.InstallAgain();
    EXPECT_TRUE(rig.consumer.Submissions().empty()) << c.what << ": the protocol is never called";
    // Still armed: once the hold is lifted the next arrival submits the list.
    if (c.token != 0) rig.SetSwitch(c.token, false);
    // Restores full configuration in every case, undoing recovery mode where it was set.
    rig.BootMode(BOOT_WITH_FULL_CONFIGURATION);
    rig.InstallAgain();
    EXPECT_EQ(1u, rig.consumer.Submissions().size()) << c.what;
  }
}

TEST(EntryListFilter, WithoutASetupOfItsSizeNothingIsRegistered) {
  struct Case {
    const char* what;
    const char* patch;
    EFI_STATUS expected;
  };
  // Setup is read into a 4606-byte buffer: a missing variable fails with not found, 4607 bytes do
  // not fit, and 100 bytes are read but fail the size check.
  const Case cases[] = {
      {"no Setup", R"({"variables": []})", EFI_NOT_FOUND},
      {"a larger Setup", R"({"variables": [{"name": "Setup", "guid": "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9",
                                              "attributes": "0x7", "size": 4607}]})",
       EFI_BUFFER_TOO_SMALL},
      {"a shorter Setup", R"({"variables": [{"name": "Setup", "guid": "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9",
                                               "attributes": "0x7", "size": 100}]})",
       EFI_BAD_BUFFER_SIZE},
  };
  for (const Case& c : cases) {
    Rig rig(c.patch);
    rig.consumer.Install(rig.h.core());
    EXPECT_EQ(c.expected, EntryListFilterStart(nullptr, rig.h.SystemTable())) << c.what;
    rig.InstallAgain();
    // No notification was registered, so the later arrivals submit nothing.
    EXPECT_TRUE(rig.consumer.Submissions().empty()) << c.what;
  }
}

TEST(EntryListFilter, AFailedAllocationLeavesItArmedForTheNextArrival) {
  Rig rig;
  ASSERT_EQ(EFI_SUCCESS, EntryListFilterStart(nullptr, rig.h.SystemTable()));
  // Makes the next allocation fail; the arrival below then submits nothing and leaves the event
  // armed.
  rig.h.core().FailAllocationsAfter(0, 1);
  rig.consumer.Install(rig.h.core());
  EXPECT_TRUE(rig.consumer.Submissions().empty());
  rig.InstallAgain();
  EXPECT_EQ(1u, rig.consumer.Submissions().size());
}

}  // namespace
