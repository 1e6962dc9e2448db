// The start-up routine linked into the test, against the table store on a simulated
// board: what it reads from the platform block, and the failures that stop it before
// the block is filled.
#include "aml_name_patcher/startup.h"

#include <gtest/gtest.h>

#include "aml_name_patcher/dsdt_integer_name_patch.h"
#include "aml_name_patcher/patcher_store_fixture.h"

namespace {

using namespace patcher_test;

class StartupTest : public StoreFixture {
 protected:
  // The NVS pages the code under test holds.
  std::vector<sim::AllocationInfo> NvsPages() {
    std::vector<sim::AllocationInfo> out;
    for (const sim::AllocationInfo& a : h_.core().Outstanding("host"))
      if (a.kind == sim::AllocationInfo::Kind::kPages && a.memoryType == EfiACPIMemoryNVS) out.push_back(a);
    return out;
  }
  std::vector<sim::Access> MmioReads() {
    std::vector<sim::Access> out;
    for (const sim::Access& a : h_.machine().Accesses())
      if (a.kind == sim::AccessKind::kMmioRead) out.push_back(a);
    return out;
  }
};

TEST_F(StartupTest, ReadsThePlatformBlockWithSixteenEightByteReads) {
  StartStore();
  InstallBoardTables();
  h_.machine().SetRecording(true);
  ASSERT_EQ(EFI_SUCCESS, AmlNamePatcherStart(nullptr, h_.SystemTable()));
  const std::vector<sim::Access> reads = MmioReads();
  ASSERT_EQ(16u, reads.size());
  for (std::size_t i = 0; i < reads.size(); ++i) {
    EXPECT_EQ(0xFE410F00u + 8 * i, reads[i].address);
    EXPECT_EQ(8, reads[i].width);
  }
  // The block lands at the start of the one NVS page, whose address EPNB now holds.
  const std::vector<sim::AllocationInfo> pages = NvsPages();
  ASSERT_EQ(1u, pages.size());
  EXPECT_EQ(4096u, pages[0].size);
  const Installed dsdt = *Dsdt();
  EXPECT_EQ(pages[0].address, Le(dsdt.bytes, *DeclaredValueOffset(dsdt.bytes, "EPNB", 0x0C), 4));
  EXPECT_EQ(33u, Le(dsdt.bytes, *DeclaredValueOffset(dsdt.bytes, "EPNL", 0x0B), 2));
  EXPECT_EQ(1, *reinterpret_cast<const std::uint8_t*>(pages[0].address));
}

TEST_F(StartupTest, AFailedPageAllocationChangesNothing) {
  StartStore();
  const Installed before = InstallBoardTables();
  h_.machine().SetRecording(true);
  h_.core().FailAllocationsAfter(0, 1);
  EXPECT_EQ(EFI_OUT_OF_RESOURCES, AmlNamePatcherStart(nullptr, h_.SystemTable()));
  h_.core().StopFailingAllocations();
  EXPECT_TRUE(NvsPages().empty());
  EXPECT_TRUE(MmioReads().empty());
  EXPECT_EQ(before.key, Dsdt()->key);
  EXPECT_EQ(before.bytes, Dsdt()->bytes);
  // Nothing located either: the protocols are looked up after the page is reserved.
  EXPECT_EQ(nullptr, gAcpiTableProtocol);
}

TEST_F(StartupTest, WithoutTheAcpiProtocolsThePageStaysReservedAndTheBlockUnread) {
  h_.machine().SetRecording(true);
  EXPECT_EQ(EFI_NOT_READY, AmlNamePatcherStart(nullptr, h_.SystemTable()));
  const std::vector<sim::AllocationInfo> pages = NvsPages();
  ASSERT_EQ(1u, pages.size());
  EXPECT_LT(pages[0].address + 4096, 0x100000000u);
  EXPECT_TRUE(MmioReads().empty());
}

TEST_F(StartupTest, AFailedEpnlPatchKeepsEpnbButSkipsTheBlock) {
  StartStore();
  const Installed before = InstallBoardTables(kFixtures / "epnl_dword.aml");
  h_.machine().SetRecording(true);
  EXPECT_EQ(EFI_BAD_BUFFER_SIZE, AmlNamePatcherStart(nullptr, h_.SystemTable()));
  const std::vector<sim::AllocationInfo> pages = NvsPages();
  ASSERT_EQ(1u, pages.size());
  const Installed after = *Dsdt();
  EXPECT_EQ(pages[0].address, Le(after.bytes, *DeclaredValueOffset(after.bytes, "EPNB", 0x0C), 4));
  EXPECT_EQ(0xFFFFFFFFu, Le(after.bytes, *DeclaredValueOffset(after.bytes, "EPNL", 0x0C), 4));
  EXPECT_TRUE(MmioReads().empty());
}

}  // namespace
