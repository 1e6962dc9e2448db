// Support helpers that reach firmware services or hardware, run against a simulated board.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sim/testing/host_harness.h"
#include "support/frame/driver_frame.h"
#include "support/lib/events.h"
#include "support/lib/lookup.h"
#include "support/lib/pci.h"
#include "support/lib/pool.h"
#include "support/lib/timer.h"
#include "support/lib/variables.h"

namespace {

using sim::Access;
using sim::AccessKind;

// Each test gets a fresh simulated board built from the empty configuration "{}", so allocations,
// variables and the access log start clean.
class Helpers : public ::testing::Test {
 protected:
  Helpers() : h_(sim::testing::BoardWith("{}")) {}
  // Counts the core's outstanding allocations under the "host" tag.
  std::size_t HostAllocations() { return h_.core().Outstanding("host").size(); }
  sim::testing::HostHarness h_;
};

// Takes only the low 24 bits of the PM timer value. Callers mask differences the same way, so a
// wrap between two reads still counts correctly: start 0xFFFFF0 and now 0x000010 give 0x20.
std::uint32_t TimerNow(sim::testing::HostHarness& h) { return h.machine().PmTimerValue() & 0xFFFFFF; }

}  // namespace

// The cases are: grow from nothing, shrink, grow, and keep the size. Old bytes hold 0xA0 + i, so
// the copied prefix can be told apart from the zeroes expected past the old size.
TEST_F(Helpers, PoolResizeCases) {
  struct Case {
    std::size_t oldSize, newSize;
  };
  for (const Case c : {Case{0, 16}, Case{8, 4}, Case{4, 8}, Case{8, 8}}) {
    std::uint8_t* old = nullptr;
    if (c.oldSize) {
      old = static_cast<std::uint8_t*>(PoolAlloc(c.oldSize));
      for (std::size_t i = 0; i < c.oldSize; ++i) old[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    // Taken after the old block exists, so a resize that frees it keeps the count unchanged.
    const std::size_t before = h_.core().Outstanding().size();
    auto* block = static_cast<std::uint8_t*>(PoolResize(c.oldSize, c.newSize, old));
    ASSERT_NE(nullptr, block);
    for (std::size_t i = 0; i < c.newSize; ++i)
      EXPECT_EQ(i < c.oldSize ? 0xA0 + i : 0u, block[i]) << c.oldSize << "->" << c.newSize << " byte " << i;
    // The old block was released: the count of live allocations is unchanged (or one
    // more when there was no old block).
    EXPECT_EQ(before + (old ? 0 : 1), h_.core().Outstanding().size());
    gBS->FreePool(block);
  }
  // No free in the loop hit a block that was not live.
  EXPECT_EQ(0u, h_.core().BadFrees());
}

TEST_F(Helpers, PoolResizeFailureLeavesTheOldBlockWithTheCaller) {
  auto* old = static_cast<std::uint8_t*>(PoolAlloc(8));
  std::memcpy(old, "ABCDEFGH", 8);
  // The test expects the next allocation, the one PoolResize needs, to fail.
  h_.core().FailAllocationsAfter(0, 1);
  EXPECT_EQ(nullptr, PoolResize(8, 32, old));
  EXPECT_EQ(0, std::memcmp(old, "ABCDEFGH", 8));
  EXPECT_EQ(EFI_SUCCESS, gBS->FreePool(old)) << "the old block is still a live allocation";
}

TEST_F(Helpers, PoolAllocZeroedAndDuplicate) {
  auto* z = static_cast<std::uint8_t*>(PoolAllocZeroed(24));
  ASSERT_NE(nullptr, z);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(0, z[i]);
  const char text[] = "duplicate me";
  // sizeof text includes the terminating NUL, which EXPECT_STREQ needs.
  auto* d = static_cast<char*>(PoolDuplicate(sizeof text, text));
  EXPECT_STREQ(text, d);
  h_.core().FailAllocationsAfter(0, 1);
  EXPECT_EQ(nullptr, PoolAllocZeroed(24));
  gBS->FreePool(z);
  gBS->FreePool(d);
}

TEST_F(Helpers, VariableReadAlloc) {
  const EFI_GUID vendor = "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9"_guid;
  // A non-null starting value proves VariableReadAlloc writes null on failure.
  void* buffer = reinterpret_cast<void*>(0x1);
  const std::size_t before = HostAllocations();
  EXPECT_EQ(EFI_NOT_FOUND, VariableReadAlloc(u"NoSuchVariable", vendor, &buffer));
  EXPECT_EQ(nullptr, buffer);
  EXPECT_EQ(before, HostAllocations()) << "nothing allocated for a missing variable";

  const std::vector<std::uint8_t> data = {1, 2, 3, 4, 5};
  ASSERT_EQ(EFI_SUCCESS, gST->RuntimeServices->SetVariable(u"TestVar", &vendor, EFI_VARIABLE_BOOTSERVICE_ACCESS,
                                                           data.size(), data.data()));
  ASSERT_EQ(EFI_SUCCESS, VariableReadAlloc(u"TestVar", vendor, &buffer));
  EXPECT_EQ(0, std::memcmp(buffer, data.data(), data.size()));
  gBS->FreePool(buffer);

  // When the allocation fails, the call reports out of resources and the buffer is nulled.
  h_.core().FailAllocationsAfter(0, 1);
  EXPECT_EQ(EFI_OUT_OF_RESOURCES, VariableReadAlloc(u"TestVar", vendor, &buffer));
  EXPECT_EQ(nullptr, buffer);
}

TEST_F(Helpers, PciExpressConfigReadUsesNaturallyAlignedWidths) {
  struct Case {
    std::uint64_t reg;
    std::size_t count;
    std::vector<std::pair<std::uint64_t, std::uint8_t>> reads;  // offset from the function's base, width
  };
  // Each read uses the widest of 4, 2 or 1 bytes that is aligned at the offset and fits in what
  // remains. For example, reg 0x1 with count 7 reads 1 byte at 0x1, 2 at 0x2, then 4 at 0x4; reg
  // 0x3 with count 2 reads 1 byte at 0x3, then 1 at 0x4.
  const Case cases[] = {
      {0x1, 7, {{0x1, 1}, {0x2, 2}, {0x4, 4}}}, {0x0, 8, {{0x0, 4}, {0x4, 4}}}, {0x2, 3, {{0x2, 2}, {0x4, 1}}},
      {0x3, 2, {{0x3, 1}, {0x4, 1}}},           {0x0, 6, {{0x0, 4}, {0x4, 2}}}, {0x0, 0, {}},
  };
  const std::uint64_t function = PciExpressAddress(0, 31, 0, 0);  // the hub's bridge
  for (const Case& c : cases) {
    std::uint8_t out[16] = {};
    // The log is cleared and recording enabled only around the call, so only its MMIO reads are
    // counted.
    h_.machine().ClearAccesses();
    h_.machine().SetRecording(true);
    EXPECT_EQ(c.count, PciExpressConfigRead(function + c.reg, c.count, out));
    h_.machine().SetRecording(false);
    const auto& log = h_.machine().Accesses();
    ASSERT_EQ(c.reads.size(), log.size()) << "reg " << c.reg << " count " << c.count;
    for (std::size_t i = 0; i < log.size(); ++i) {
      EXPECT_EQ(AccessKind::kMmioRead, log[i].kind);
      EXPECT_EQ(0xC0000000 + (31u << 15) + c.reads[i].first, log[i].address);
      EXPECT_EQ(c.reads[i].second, log[i].width);
    }
    // Each output byte is compared with a 1-byte peek, which also checks the byte order of the
    // wider reads.
    for (std::size_t i = 0; i < c.count; ++i)
      EXPECT_EQ(h_.machine().PeekMmio(0xC0000000 + (31u << 15) + c.reg + i, 1), out[i]);
  }
}

TEST_F(Helpers, PciExpressConfigReadSecondWindowAndNullBuffer) {
  h_.machine().SetRecording(true);
  std::uint32_t v = 0;
  // Bit 32 of the address picks the second window. Bus 1 lands at 0xD0000000 + (1 << 20).
  PciExpressConfigRead((1ULL << 32) | PciExpressAddress(1, 0, 0, 0), 4, &v);
  ASSERT_EQ(1u, h_.machine().Accesses().size());
  EXPECT_EQ(0xD0000000u + (1u << 20), h_.machine().Accesses()[0].address);
  EXPECT_EQ(0u, PciExpressConfigRead(0, 4, nullptr));
  EXPECT_EQ(1u, h_.machine().Accesses().size()) << "a null buffer reads nothing";
}

// The elapsed host time is converted at 3579545 ticks per second; 1 ms gives 3579 ticks. The lower
// bound adds whole 2^24-tick spans from elapsed time to the masked counter difference, so counter
// wraps still count. The upper bound allows at most 24 ticks of overshoot.
TEST_F(Helpers, PmTimerWaitsAtLeastTheTicksAsked) {
  struct Case {
    std::uint32_t ticks;
    std::uint32_t atLeast;
  };
  // 0 still waits for the counter to pass its start; 0x400000 is one empty chunk and
  // one full chunk.
  for (const Case c : {Case{0, 1}, Case{1000, 1000}, Case{0x400000, 0x400000}, Case{0x400001, 0x400001}}) {
    const std::uint64_t t0 = h_.clock().Nanoseconds();
    const std::uint32_t start = TimerNow(h_);
    PmTimerWaitTicks(c.ticks);
    const std::uint64_t elapsedTicks = (h_.clock().Nanoseconds() - t0) * 3579545 / 1000000000;
    EXPECT_GE(((TimerNow(h_) - start) & 0xFFFFFF) + (elapsedTicks & ~0xFFFFFFull), c.atLeast) << c.ticks;
    EXPECT_LT(elapsedTicks, c.atLeast + 24u) << c.ticks;
  }
}

TEST_F(Helpers, MicrosecondStallConvertsToTicks) {
  const std::uint32_t start = TimerNow(h_);
  // 1000 µs × 3.579545 is 3579.5 ticks, so at least 3579 must pass. The call returns the
  // microseconds asked, not the ticks.
  EXPECT_EQ(1000u, MicrosecondStall(1000));
  const std::uint32_t ticks = (TimerNow(h_) - start) & 0xFFFFFF;
  EXPECT_GE(ticks, 3579u);
  EXPECT_LT(ticks, 3579u + 12u);
}

TEST_F(Helpers, ConfigTableFindAndHobFindGuid) {
  // The same non-null sentinel checks that a miss writes null. A hit returns the harness's own HOB
  // list pointer.
  void* table = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(EFI_NOT_FOUND, ConfigTableFind("11111111-2222-3333-4444-555555555555"_guid, &table));
  EXPECT_EQ(nullptr, table);
  EXPECT_EQ(EFI_SUCCESS, ConfigTableFind(kHobListGuid, &table));
  EXPECT_EQ(h_.HobList(), table);
  EXPECT_EQ(nullptr, HobFindGuid("11111111-2222-3333-4444-555555555555"_guid));
}

namespace {

// Shared by the notify tests and reset by each one, since CountingNotify gets no context pointer.
int gNotifyCount = 0;
void EFIAPI CountingNotify(EFI_EVENT, void*) { ++gNotifyCount; }

}  // namespace

TEST_F(Helpers, ProtocolCacheRetriesWhileAbsentAndKeepsTheFirstInterface) {
  static const EFI_GUID kGuid = "9A2C0E1B-1111-4C5D-8E9F-0123456789AB"_guid;
  // Protocol absent: the first call returns null and caches nothing. After install it finds
  // &first. After swapping in &second it still returns &first.
  ProtocolCache slot{&kGuid, nullptr};
  EXPECT_EQ(nullptr, ProtocolCacheGet(slot));
  int first = 0, second = 0;
  EFI_HANDLE handle = h_.core().InstallProtocol(nullptr, kGuid, &first);
  EXPECT_EQ(&first, ProtocolCacheGet(slot));
  h_.core().UninstallProtocol(handle, kGuid, &first);
  h_.core().InstallProtocol(nullptr, kGuid, &second);
  EXPECT_EQ(&first, ProtocolCacheGet(slot)) << "a cached pointer is never released";
}

TEST_F(Helpers, ProtocolNotifyEventFiresAtOnceAndOnEachInstall) {
  static const EFI_GUID kGuid = "9A2C0E1B-2222-4C5D-8E9F-0123456789AB"_guid;
  gNotifyCount = 0;
  void* registration = nullptr;
  // RegisterProtocolNotify fills in the registration key, so it must come back non-null.
  EFI_EVENT event = ProtocolNotifyEventCreate(kGuid, TPL_CALLBACK, CountingNotify, &registration);
  ASSERT_NE(nullptr, event);
  EXPECT_NE(nullptr, registration);
  EXPECT_EQ(1, gNotifyCount) << "signalled once right after creation";
  int iface = 0;
  h_.core().InstallProtocol(nullptr, kGuid, &iface);
  // The install notification runs before InstallProtocol returns, adding exactly one count.
  EXPECT_EQ(2, gNotifyCount);
}

TEST_F(Helpers, ReadyToBootEventJoinsTheGroup) {
  gNotifyCount = 0;
  EFI_EVENT counting = nullptr, empty = nullptr;
  EXPECT_EQ(EFI_SUCCESS, ReadyToBootEventCreate(CountingNotify, &counting));
  // A null notify still yields an event, backed by the empty function.
  EXPECT_EQ(EFI_SUCCESS, ReadyToBootEventCreate(nullptr, &empty));
  EXPECT_NE(nullptr, empty);
  // Joining the group does not signal it. Signalling the group then runs CountingNotify once, and
  // the empty event adds nothing.
  EXPECT_EQ(0, gNotifyCount);
  h_.core().SignalEventGroup(kEventGroupReadyToBoot);
  EXPECT_EQ(1, gNotifyCount);
}
