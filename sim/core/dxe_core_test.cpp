/*
 * Exercises a DxeCore through the CoreTest fixture and the boot services table it exposes. The
 * tests cover table headers and CRCs, the configuration table and its per-GUID event groups, and
 * ExitBootServices with the calls refused after it. They also cover the smaller services, the call
 * trace, and the rule that only one core lives at a time. Each table check goes through the boot
 * service CalculateCrc32, the same way a consumer would verify a header.
 */
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/core/asan.h"
#include "sim/core/core_test_fixture.h"
#include "sim/core/crc32.h"
#include "sim/trace/trace.h"

namespace sim {
namespace {

constexpr EFI_GUID kTableA = "0A0A0A0A-1111-4222-8333-444444444444"_guid;
constexpr EFI_GUID kTableB = "0B0B0B0B-1111-4222-8333-444444444444"_guid;
// The test expects this group to be signalled by the first ExitBootServices call, even a refused
// one, and never again.
constexpr EFI_GUID kBeforeExitBootServices = "8BE0E274-3970-4B44-80C5-1AB9502F3BFC"_guid;

// CRC of a table header as a consumer checks it: over HeaderSize bytes, with the CRC
// field taken as zero, through the boot service itself.
UINT32 HeaderCrc(EFI_BOOT_SERVICES* bs, const EFI_TABLE_HEADER* header) {
  // Works on a copy so the live CRC field is left alone; it reads HeaderSize bytes, so the whole
  // table must follow the header in memory.
  std::vector<unsigned char> copy(header->HeaderSize);
  std::memcpy(copy.data(), header, copy.size());
  std::memset(copy.data() + offsetof(EFI_TABLE_HEADER, CRC32), 0, sizeof(UINT32));
  UINT32 crc = 0;
  EXPECT_EQ(bs->CalculateCrc32(copy.data(), copy.size(), &crc), EFI_SUCCESS);
  return crc;
}

// Checks all three headers, so any change to one of the tables must also refresh that table's CRC.
void ExpectTablesValid(DxeCore& core, EFI_BOOT_SERVICES* bs) {
  EFI_SYSTEM_TABLE* st = core.SystemTable();
  EXPECT_EQ(st->Hdr.CRC32, HeaderCrc(bs, &st->Hdr));
  EXPECT_EQ(bs->Hdr.CRC32, HeaderCrc(bs, &bs->Hdr));
  EXPECT_EQ(core.DxeServices()->Hdr.CRC32, HeaderCrc(bs, &core.DxeServices()->Hdr));
}

// Only their addresses are used, as distinct non-null pointers to install and compare.
int gTableOne, gTableTwo;

struct Seen {
  int runs = 0;
};
// Counts notifications into the Seen passed as context, so each test can read how often a
// registration ran.
void EFIAPI CountRun(EFI_EVENT, void* context) { ++static_cast<Seen*>(context)->runs; }

using CoreTablesTest = CoreTest;

// 0xCBF43926 is the standard CRC-32 check value for the nine digits; an empty input gives 0.
TEST(CoreCrc32, MatchesTheStandardCheckValue) {
  EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(Crc32("", 0), 0u);
  const unsigned char zeros[32] = {};
  EXPECT_EQ(Crc32(zeros, sizeof zeros), 0x190A55ADu);
}

TEST_F(CoreTablesTest, TablesCarrySignaturesRevisionsSizesAndValidCrcs) {
  EFI_SYSTEM_TABLE* st = core_.SystemTable();
  ASSERT_EQ(DxeCore::Current(), &core_);
  EXPECT_EQ(st->Hdr.Signature, EFI_SYSTEM_TABLE_SIGNATURE);
  EXPECT_EQ(st->Hdr.HeaderSize, sizeof(EFI_SYSTEM_TABLE));
  // The major revision sits in the upper 16 bits, so this asks for at least 2.0.
  EXPECT_GE(st->Hdr.Revision, (2u << 16));
  EXPECT_EQ(st->BootServices, bs());
  EXPECT_EQ(bs()->Hdr.Signature, EFI_BOOT_SERVICES_SIGNATURE);
  EXPECT_EQ(bs()->Hdr.HeaderSize, sizeof(EFI_BOOT_SERVICES));
  EXPECT_EQ(core_.DxeServices()->Hdr.Signature, DXE_SERVICES_SIGNATURE);
  EXPECT_EQ(core_.DxeServices()->Hdr.HeaderSize, sizeof(DXE_SERVICES));
  EXPECT_NE(st->FirmwareVendor, nullptr);
  ExpectTablesValid(core_, bs());

  // The DXE services table is found where drivers look for it.
  ASSERT_EQ(st->NumberOfTableEntries, 1u);
  EXPECT_EQ(st->ConfigurationTable[0].VendorGuid, kDxeServicesTableGuid);
  EXPECT_EQ(st->ConfigurationTable[0].VendorTable, core_.DxeServices());

  // Every change to the system table keeps its CRC right.
  EFI_RUNTIME_SERVICES runtime{};
  core_.SetRuntimeServices(&runtime);
  EXPECT_EQ(st->RuntimeServices, &runtime);
  ExpectTablesValid(core_, bs());
  // Major 1, minor 10; the system table CRC must follow the new revision.
  core_.SetTableRevision((1u << 16) | 10);
  EXPECT_EQ(st->Hdr.Revision, (1u << 16) | 10);
  ExpectTablesValid(core_, bs());
  core_.SetConsoles(&gTableOne, nullptr, &gTableTwo, nullptr, nullptr, nullptr);
  EXPECT_EQ(st->ConsoleInHandle, &gTableOne);
  ExpectTablesValid(core_, bs());
}

TEST_F(CoreTablesTest, ConfigurationTableAddsReplacesAndDeletes) {
  EFI_SYSTEM_TABLE* st = core_.SystemTable();
  Seen seen;
  EFI_EVENT event = nullptr;
  // Joining kTableA's group makes the callback count every install, replace or delete of that
  // GUID.
  ASSERT_EQ(bs()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountRun, &seen, &kTableA, &event), EFI_SUCCESS);

  // Snapshots of the array pointer, one per change, are compared below.
  std::vector<const void*> arrays = {st->ConfigurationTable};
  ASSERT_EQ(bs()->InstallConfigurationTable(&kTableA, &gTableOne), EFI_SUCCESS);
  arrays.push_back(st->ConfigurationTable);
  ASSERT_EQ(bs()->InstallConfigurationTable(&kTableB, &gTableOne), EFI_SUCCESS);
  arrays.push_back(st->ConfigurationTable);
  // Three entries: the DXE services table plus kTableA and kTableB.
  EXPECT_EQ(st->NumberOfTableEntries, 3u);
  ASSERT_EQ(bs()->InstallConfigurationTable(&kTableA, &gTableTwo), EFI_SUCCESS);
  arrays.push_back(st->ConfigurationTable);
  EXPECT_EQ(st->NumberOfTableEntries, 3u) << "replacing keeps one entry";
  EXPECT_EQ(core_.ConfigurationTable(kTableA), &gTableTwo);
  // Replacing keeps kTableA in its slot at index 1.
  EXPECT_EQ(st->ConfigurationTable[1].VendorTable, &gTableTwo);

  ASSERT_EQ(bs()->InstallConfigurationTable(&kTableA, nullptr), EFI_SUCCESS);
  arrays.push_back(st->ConfigurationTable);
  EXPECT_EQ(st->NumberOfTableEntries, 2u);
  EXPECT_EQ(core_.ConfigurationTable(kTableA), nullptr);
  // Deleting kTableA shifts kTableB down from index 2 to index 1.
  EXPECT_EQ(st->ConfigurationTable[1].VendorGuid, kTableB);
  // Deleting an absent GUID and passing a null GUID both fail and leave the count at 2.
  EXPECT_EQ(bs()->InstallConfigurationTable(&kTableA, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(bs()->InstallConfigurationTable(nullptr, &gTableOne), EFI_INVALID_PARAMETER);
  EXPECT_EQ(st->NumberOfTableEntries, 2u);

  // Each change came with a fresh array and announced itself to the GUID's group.
  for (std::size_t i = 1; i < arrays.size(); ++i) EXPECT_NE(arrays[i], arrays[i - 1]) << i;
  // Three runs: kTableA's install, replace and delete; kTableB and the failed calls do not signal
  // kTableA's group.
  EXPECT_EQ(seen.runs, 3);
  ExpectTablesValid(core_, bs());
}

TEST_F(CoreTablesTest, ExitBootServicesChecksTheKeySignalsAndRefusesLaterCalls) {
  Seen before, exit, typed;
  EFI_EVENT e = nullptr;
  // Three registrations: the before-exit group at TPL_CALLBACK, the exit group at TPL_NOTIFY, and
  // an event of the exit-boot-services type.
  ASSERT_EQ(bs()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountRun, &before, &kBeforeExitBootServices, &e),
            EFI_SUCCESS);
  ASSERT_EQ(bs()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, CountRun, &exit, &kEventGroupExitBootServices, &e),
            EFI_SUCCESS);
  ASSERT_EQ(bs()->CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, CountRun, &typed, &e), EFI_SUCCESS);

  UINTN size = 0, key = 0, descriptorSize = 0;
  UINT32 version = 0;
  // With size 0 the call reports the required size; four descriptors of slack cover map growth
  // from the pool allocation.
  ASSERT_EQ(bs()->GetMemoryMap(&size, nullptr, &key, &descriptorSize, &version), EFI_BUFFER_TOO_SMALL);
  size += 4 * descriptorSize;
  void* map = nullptr;
  ASSERT_EQ(bs()->AllocatePool(EfiBootServicesData, size, &map), EFI_SUCCESS);
  ASSERT_EQ(bs()->GetMemoryMap(&size, static_cast<EFI_MEMORY_DESCRIPTOR*>(map), &key, &descriptorSize, &version),
            EFI_SUCCESS);

  // A stale key is refused, but only after the before-exit group has run; the exit group has not.
  EXPECT_EQ(bs()->ExitBootServices(nullptr, key + 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(before.runs, 1);
  EXPECT_EQ(exit.runs, 0);
  EXPECT_FALSE(core_.BootServicesExited());

  // Kept because the system table's BootServices pointer is nulled by a successful exit.
  EFI_BOOT_SERVICES* services = bs();
  ASSERT_EQ(services->ExitBootServices(nullptr, key), EFI_SUCCESS);
  EXPECT_EQ(before.runs, 1) << "signalled once only";
  EXPECT_EQ(exit.runs, 1);
  EXPECT_EQ(typed.runs, 1);
  EXPECT_TRUE(core_.BootServicesExited());
  EXPECT_EQ(core_.SystemTable()->BootServices, nullptr);
  EXPECT_EQ(core_.SystemTable()->ConIn, nullptr);
  // The CRC is recomputed directly over the whole system table with its CRC field zeroed, after
  // the pointers were cleared.
  EFI_SYSTEM_TABLE copy = *core_.SystemTable();
  copy.Hdr.CRC32 = 0;
  EXPECT_EQ(core_.SystemTable()->Hdr.CRC32, Crc32(&copy, sizeof copy));
  EXPECT_EQ(core_.CallsAfterExit(), 0u);

  void* p = nullptr;
  // Three refused calls follow: AllocatePool, SignalEvent and SetMem; each leaves its outputs
  // untouched and adds to CallsAfterExit.
  EXPECT_EQ(services->AllocatePool(EfiBootServicesData, 8, &p), EFI_UNSUPPORTED);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(services->SignalEvent(e), EFI_UNSUPPORTED);
  char a[4] = {1, 2, 3, 4};
  services->SetMem(a, sizeof a, 0);
  EXPECT_EQ(a[0], 1) << "refused calls do nothing";
  EXPECT_EQ(core_.CallsAfterExit(), 3u);
  // The host side still works (the runtime layer signals virtual-address change).
  EXPECT_EQ(core_.SignalEventGroup(kEventGroupVirtualAddressChange), EFI_SUCCESS);
}

TEST_F(CoreTablesTest, MiscellaneousServices) {
  UINT64 first = 0, second = 0;
  ASSERT_EQ(bs()->GetNextMonotonicCount(&first), EFI_SUCCESS);
  ASSERT_EQ(bs()->GetNextMonotonicCount(&second), EFI_SUCCESS);
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(bs()->GetNextMonotonicCount(nullptr), EFI_INVALID_PARAMETER);

  UINT32 crc = 0;
  EXPECT_EQ(bs()->CalculateCrc32("123456789", 9, &crc), EFI_SUCCESS);
  EXPECT_EQ(crc, 0xCBF43926u);
  EXPECT_EQ(bs()->CalculateCrc32(nullptr, 9, &crc), EFI_INVALID_PARAMETER);
  // A zero size counts as invalid, just like a null buffer or null result.
  EXPECT_EQ(bs()->CalculateCrc32("x", 0, &crc), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs()->CalculateCrc32("x", 1, nullptr), EFI_INVALID_PARAMETER);

  char overlap[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  // Overlapping copy traced: "abcde" from offset 0 lands at offset 2, giving "ababcde" followed by
  // the untouched 'h'.
  bs()->CopyMem(overlap + 2, overlap, 5);
  EXPECT_EQ(std::string(overlap, 8), "ababcdeh");
  bs()->SetMem(overlap, 3, 'z');
  EXPECT_EQ(std::string(overlap, 8), "zzzbcdeh");

  const std::uint64_t start = clock_.Nanoseconds();
  ASSERT_EQ(bs()->Stall(1234), EFI_SUCCESS);
  // 1234 microseconds advance the virtual clock by exactly 1,234,000 ns.
  EXPECT_EQ(clock_.Nanoseconds() - start, 1'234'000u);

  // Arms a 5-second watchdog on the virtual clock.
  ASSERT_EQ(bs()->SetWatchdogTimer(5, 0x10000, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(core_.WatchdogTimeout(), 5u);
  EXPECT_FALSE(core_.WatchdogExpired());
  // Stalling 5,000,000 microseconds is exactly 5 seconds, enough to reach the timeout.
  bs()->Stall(5'000'000);
  EXPECT_TRUE(core_.WatchdogExpired());
  // A zero timeout disarms the watchdog and clears its expired state.
  ASSERT_EQ(bs()->SetWatchdogTimer(0, 0, 0, nullptr), EFI_SUCCESS);
  EXPECT_FALSE(core_.WatchdogExpired());

  // Not modelled: starting images and the driver-connection services.
  EXPECT_EQ(bs()->StartImage(nullptr, nullptr, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(bs()->ConnectController(nullptr, nullptr, nullptr, 0), EFI_UNSUPPORTED);
}

TEST_F(CoreTablesTest, TraceWritesOneLinePerCall) {
  const std::string path = ::testing::TempDir() + "sim_core_trace.txt";
  ASSERT_TRUE(Trace::Open(path));
  void* p = nullptr;
  bs()->AllocatePool(EfiACPIReclaimMemory, 0x20, &p);
  bs()->FreePool(p);
  // Frees the same pointer twice; the second free produces both an error line and a failed call
  // line.
  bs()->FreePool(p);
  Trace::Close();

  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::remove(path.c_str());
  ASSERT_EQ(lines.size(), 4u) << "three calls and the bad free";
  // 9 is EfiACPIReclaimMemory's numeric value as the trace prints it.
  EXPECT_NE(lines[0].find(" bs    AllocatePool(9, 0x20) = EFI_SUCCESS @0x"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("FreePool(0x"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find(") = EFI_SUCCESS"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("error bad free"), std::string::npos) << lines[2];
  EXPECT_NE(lines[3].find(") = EFI_INVALID_PARAMETER"), std::string::npos) << lines[3];
}

// Current() follows the single live instance, and each core is destroyed at the end of its loop
// pass, so a new one may be built.
TEST(CoreLifetime, OneInstanceAtATimeManyInSequence) {
  for (int i = 0; i < 3; ++i) {
    VirtualClock clock;
    DxeCore core(clock, CoreTest::Quiet());
    EXPECT_EQ(DxeCore::Current(), &core);
    void* p = nullptr;
    ASSERT_EQ(core.BootServices()->AllocatePool(EfiBootServicesData, 100, &p), EFI_SUCCESS);
    // Writes every requested byte of the allocation.
    std::memset(p, 0, 100);
  }
  EXPECT_EQ(DxeCore::Current(), nullptr);
}

TEST(CoreLifetimeDeathTest, ASecondLiveInstanceIsFatal) {
  VirtualClock clock;
  DxeCore core(clock, CoreTest::Quiet());
  EXPECT_DEATH(DxeCore second(clock, CoreTest::Quiet()), "a second DxeCore was constructed while one is alive");
}

}  // namespace
}  // namespace sim
