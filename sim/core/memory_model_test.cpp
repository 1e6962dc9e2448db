/*
 * Exercises the memory services, mostly through the boot-services table of the test core and once
 * directly on a MemoryModel. The tests cover where pages land for each allocation kind and inside
 * owner windows, that every pointer stays below 4 GiB, pool alignment, which requests are refused
 * and with what status, and that bad frees are counted but leave every allocation intact. They
 * also check the exact calls that injected failures hit, that the map tiles the arena at the
 * 48-byte stride with a key that moves, and, under AddressSanitizer, that freed or overrun memory
 * is reported.
 */
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "sim/core/asan.h"
#include "sim/core/core_test_fixture.h"

namespace sim {
namespace {

using CoreMemoryTest = CoreTest;

// The 4 GiB boundary that every address handed out must stay below.
constexpr UINT64 k4GiB = 0x100000000ull;

bool Inside(const Arena& arena, UINT64 address, UINT64 length) { return arena.Contains(address, length); }

// Where an owner with a window gets its pages and pool does not depend on what other
// owners allocated before it; an owner without one takes from the top of the arena.
TEST(CoreMemoryWindows, AnOwnersAddressesDoNotDependOnWhoAllocatedFirst) {
  // A 512 MiB arena at 1 GiB. Owner "a" gets the first 8 MiB window and "b" the next one. "host"
  // has no window.
  constexpr UINT64 kBase = 0x40000000, kSize = 0x20000000, kWindow = 8ull << 20;
  // Each run builds a fresh model. The only difference between the two runs is whether "b" and
  // "host" allocate before "a".
  auto run = [&](bool otherFirst) {
    Diagnostics diagnostics;
    diagnostics.SetEcho(false);
    MemoryModel memory(kBase, kSize, diagnostics);
    memory.SetImageWindow("a", kBase, kBase + kWindow);
    memory.SetImageWindow("b", kBase + kWindow, kBase + 2 * kWindow);
    std::vector<UINT64> addresses;
    auto allocate = [&](const std::string& owner, std::vector<UINT64>* out) {
      // A limit of 0xFFFFFFFF lies above the windows, so it does not decide placement. The three
      // NVS pages must still land inside a's window.
      EFI_PHYSICAL_ADDRESS pages = 0xFFFFFFFF;
      EXPECT_EQ(memory.AllocatePages(AllocateMaxAddress, EfiACPIMemoryNVS, 3, &pages, owner), EFI_SUCCESS);
      void* pool = nullptr;
      EXPECT_EQ(memory.AllocatePool(EfiBootServicesData, 100, &pool, owner), EFI_SUCCESS);
      if (out != nullptr) *out = {pages, reinterpret_cast<UINT64>(pool)};
    };
    if (otherFirst) {
      allocate("b", nullptr);
      allocate("host", nullptr);
    }
    allocate("a", &addresses);
    EFI_PHYSICAL_ADDRESS host = 0;
    // Asks for one page for "host", which has no window. The page must fall above both windows, at
    // or beyond kBase + 16 MiB.
    EXPECT_EQ(memory.AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &host, "host"), EFI_SUCCESS);
    EXPECT_GE(host, kBase + 2 * kWindow);
    return addresses;
  };
  const std::vector<UINT64> alone = run(false);
  ASSERT_EQ(alone.size(), 2u);
  for (UINT64 address : alone) {
    EXPECT_GE(address, kBase);
    EXPECT_LT(address, kBase + kWindow);
  }
  // The exact addresses must match. Placement inside a window must not shift because other owners
  // allocated first.
  EXPECT_EQ(run(true), alone);
}

TEST_F(CoreMemoryTest, PageAllocationKindsPlaceTheRangeAsAsked) {
  const Arena& arena = core_.Memory().arena();
  const UINT64 middle = arena.Base() + arena.Size() / 2;

  EFI_PHYSICAL_ADDRESS any = 0;
  ASSERT_EQ(bs()->AllocatePages(AllocateAnyPages, EfiBootServicesData, 3, &any), EFI_SUCCESS);
  EXPECT_EQ(any & EFI_PAGE_MASK, 0u);
  EXPECT_TRUE(Inside(arena, any, 3 * EFI_PAGE_SIZE));

  // The last byte may sit exactly on the limit; the limit need not be page-aligned.
  struct MaxCase {
    UINT64 limit;
    UINTN pages;
  };
  // The cases: a limit one byte below the middle with two pages, a limit that is not page-aligned,
  // and 0xFFFFFFFF, which lies above the arena. In each case the last allocated byte must be at or
  // below the limit and inside the arena.
  for (const MaxCase& c : {MaxCase{middle - 1, 2}, MaxCase{middle + 0x7FF, 1}, MaxCase{0xFFFFFFFF, 4}}) {
    EFI_PHYSICAL_ADDRESS address = c.limit;
    ASSERT_EQ(bs()->AllocatePages(AllocateMaxAddress, EfiACPIMemoryNVS, c.pages, &address), EFI_SUCCESS)
        << std::hex << c.limit;
    EXPECT_LE(address + c.pages * EFI_PAGE_SIZE - 1, c.limit);
    EXPECT_TRUE(Inside(arena, address, c.pages * EFI_PAGE_SIZE));
  }
  // No arena page lies below this limit, so the request is NOT_FOUND.
  EFI_PHYSICAL_ADDRESS belowArena = arena.Base() - 1;
  EXPECT_EQ(bs()->AllocatePages(AllocateMaxAddress, EfiBootServicesData, 1, &belowArena), EFI_NOT_FOUND);

  // A fixed address is honoured once; the same range again, an overlap, an unaligned
  // or an out-of-arena address is refused.
  EFI_PHYSICAL_ADDRESS fixed = arena.Base() + 0x10000;
  ASSERT_EQ(bs()->AllocatePages(AllocateAddress, EfiReservedMemoryType, 2, &fixed), EFI_SUCCESS);
  EXPECT_EQ(fixed, arena.Base() + 0x10000);
  struct FixedCase {
    UINT64 address;
    EFI_STATUS expected;
  };
  // The cases: the same start again, a start one page into the two-page range, an address 1 byte
  // past a page boundary (INVALID_PARAMETER, not NOT_FOUND), the first byte after the arena, and
  // page 0x1000 far below it.
  for (const FixedCase& c :
       {FixedCase{arena.Base() + 0x10000, EFI_NOT_FOUND}, FixedCase{arena.Base() + 0x11000, EFI_NOT_FOUND},
        FixedCase{arena.Base() + 0x20001, EFI_INVALID_PARAMETER}, FixedCase{arena.End(), EFI_NOT_FOUND},
        FixedCase{0x1000, EFI_NOT_FOUND}}) {
    EFI_PHYSICAL_ADDRESS address = c.address;
    EXPECT_EQ(bs()->AllocatePages(AllocateAddress, EfiBootServicesData, 1, &address), c.expected)
        << std::hex << c.address;
  }
}

TEST_F(CoreMemoryTest, EveryPointerHandedOutLiesBelow4GiB) {
  std::set<UINT64> seen;
  // The sizes run from 1 byte up to 3 MiB, so some pool requests must span pages. EfiSizeToPages
  // rounds up, giving a page range of at least as many bytes.
  for (UINTN size : {1u, 8u, 24u, 4000u, 70000u, 3u << 20}) {
    void* pool = nullptr;
    ASSERT_EQ(bs()->AllocatePool(EfiBootServicesData, size, &pool), EFI_SUCCESS);
    EFI_PHYSICAL_ADDRESS pages = 0;
    ASSERT_EQ(bs()->AllocatePages(AllocateAnyPages, EfiRuntimeServicesData, EfiSizeToPages(size), &pages), EFI_SUCCESS);
    for (UINT64 address : {reinterpret_cast<UINT64>(pool), pages}) {
      EXPECT_LT(address + size, k4GiB);
      // Each address, whether pool or pages, must be new across every iteration.
      EXPECT_TRUE(seen.insert(address).second) << "address handed out twice";
    }
    // Writing every byte asked for shows the block is addressable. Under AddressSanitizer a short
    // block would abort here.
    std::memset(pool, 0x5A, size);  // addressable as asked
  }
  EFI_EVENT event = nullptr;
  ASSERT_EQ(bs()->CreateEvent(0, 0, nullptr, nullptr, &event), EFI_SUCCESS);
  EFI_HANDLE handle = core_.InstallProtocol(nullptr, "11111111-2222-3333-4444-555555555555"_guid, nullptr);
  // The core's own structures, as well as the event and the handle created just above, must also
  // lie below 4 GiB.
  for (const void* p : {static_cast<const void*>(core_.SystemTable()), static_cast<const void*>(bs()),
                        static_cast<const void*>(core_.DxeServices()),
                        static_cast<const void*>(core_.SystemTable()->ConfigurationTable),
                        static_cast<const void*>(event), static_cast<const void*>(handle)}) {
    ASSERT_NE(p, nullptr);
    EXPECT_LT(reinterpret_cast<UINT64>(p), k4GiB);
  }
}

TEST_F(CoreMemoryTest, PoolBlocksAreEightByteAlignedAndDistinct) {
  std::vector<std::pair<unsigned char*, UINTN>> blocks;
  // Sizes 0 to 40 include 0, which must also succeed. Each block is filled with its own size, so
  // an overlap between blocks would show as a foreign byte in the check below.
  for (UINTN size = 0; size <= 40; ++size) {
    void* p = nullptr;
    ASSERT_EQ(bs()->AllocatePool(EfiBootServicesData, size, &p), EFI_SUCCESS);
    EXPECT_EQ(reinterpret_cast<UINT64>(p) % 8, 0u) << size;
    std::memset(p, static_cast<int>(size), size);
    blocks.emplace_back(static_cast<unsigned char*>(p), size);
  }
  for (auto [p, size] : blocks)
    for (UINTN i = 0; i < size; ++i) ASSERT_EQ(p[i], static_cast<unsigned char>(size)) << "blocks overlap";
}

TEST_F(CoreMemoryTest, InvalidRequestsAreRefused) {
  void* buffer = nullptr;
  EFI_PHYSICAL_ADDRESS address = 0;
  struct PoolCase {
    UINT32 type;
    UINTN size;
    void** out;
    EFI_STATUS expected;
  };
  // The cases: conventional, persistent, the first value past the UEFI types and the last value
  // below the OEM range are refused. So are a null out pointer and oversized requests. The lowest
  // OEM value and an OS-vendor value succeed.
  for (const PoolCase& c :
       {PoolCase{EfiConventionalMemory, 8, &buffer, EFI_INVALID_PARAMETER},
        PoolCase{EfiPersistentMemory, 8, &buffer, EFI_INVALID_PARAMETER},
        PoolCase{EfiMaxMemoryType, 8, &buffer, EFI_INVALID_PARAMETER},
        PoolCase{0x6FFFFFFF, 8, &buffer, EFI_INVALID_PARAMETER},
        PoolCase{EfiBootServicesData, 8, nullptr, EFI_INVALID_PARAMETER},
        PoolCase{EfiBootServicesData, ~UINTN{0}, &buffer, EFI_OUT_OF_RESOURCES},
        PoolCase{EfiBootServicesData, 1ull << 40, &buffer, EFI_OUT_OF_RESOURCES},
        PoolCase{0x70000000, 8, &buffer, EFI_SUCCESS}, PoolCase{0x80000001, 8, &buffer, EFI_SUCCESS}}) {
    EXPECT_EQ(bs()->AllocatePool(static_cast<EFI_MEMORY_TYPE>(c.type), c.size, c.out), c.expected)
        << std::hex << c.type << " " << c.size;
  }
  struct PageCase {
    UINT32 how;
    UINT32 type;
    UINTN pages;
    EFI_PHYSICAL_ADDRESS* out;
    EFI_STATUS expected;
  };
  // The cases: an allocation kind past the last one, two unallocatable types, a null out pointer,
  // zero pages, and page counts too large for the arena.
  for (const PageCase& c :
       {PageCase{MaxAllocateType, EfiBootServicesData, 1, &address, EFI_INVALID_PARAMETER},
        PageCase{AllocateAnyPages, EfiConventionalMemory, 1, &address, EFI_INVALID_PARAMETER},
        PageCase{AllocateAnyPages, EfiUnacceptedMemoryType, 1, &address, EFI_INVALID_PARAMETER},
        PageCase{AllocateAnyPages, EfiBootServicesData, 1, nullptr, EFI_INVALID_PARAMETER},
        PageCase{AllocateAnyPages, EfiBootServicesData, 0, &address, EFI_INVALID_PARAMETER},
        PageCase{AllocateAnyPages, EfiBootServicesData, ~UINTN{0}, &address, EFI_OUT_OF_RESOURCES},
        PageCase{AllocateAnyPages, EfiBootServicesData, 1ull << 20, &address, EFI_OUT_OF_RESOURCES}}) {
    EXPECT_EQ(bs()->AllocatePages(static_cast<EFI_ALLOCATE_TYPE>(c.how), static_cast<EFI_MEMORY_TYPE>(c.type), c.pages,
                                  c.out),
              c.expected)
        << c.how << " " << c.type << " " << c.pages;
  }
}

// Sets up two live allocations: pool filled with 0x11 and four pages. It also sets up a pool block
// and a page that are already freed, then takes a snapshot to compare against after the bad frees.
TEST_F(CoreMemoryTest, BadFreesAreCountedRefusedAndHarmless) {
  void* pool = nullptr;
  ASSERT_EQ(bs()->AllocatePool(EfiBootServicesData, 64, &pool), EFI_SUCCESS);
  std::memset(pool, 0x11, 64);
  EFI_PHYSICAL_ADDRESS pages = 0;
  ASSERT_EQ(bs()->AllocatePages(AllocateAnyPages, EfiBootServicesData, 4, &pages), EFI_SUCCESS);
  void* freed = nullptr;
  ASSERT_EQ(bs()->AllocatePool(EfiBootServicesData, 16, &freed), EFI_SUCCESS);
  ASSERT_EQ(bs()->FreePool(freed), EFI_SUCCESS);
  EFI_PHYSICAL_ADDRESS freedPages = 0;
  ASSERT_EQ(bs()->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &freedPages), EFI_SUCCESS);
  ASSERT_EQ(bs()->FreePages(freedPages, 1), EFI_SUCCESS);
  const auto before = core_.Outstanding();

  int stackByte = 0;
  struct PoolCase {
    const char* what;
    void* pointer;
  };
  // These five pool frees are each refused and each counted as a bad free.
  for (const PoolCase& c : {PoolCase{"null", nullptr}, PoolCase{"inside a block", static_cast<char*>(pool) + 8},
                            PoolCase{"double free", freed}, PoolCase{"host memory", &stackByte},
                            PoolCase{"page allocation", reinterpret_cast<void*>(pages)}}) {
    EXPECT_EQ(bs()->FreePool(c.pointer), EFI_INVALID_PARAMETER) << c.what;
  }
  struct PageCase {
    const char* what;
    EFI_PHYSICAL_ADDRESS address;
    UINTN pages;
    EFI_STATUS expected;
  };
  // These seven page frees cover every outcome. A wrong count gives INVALID_PARAMETER, and so does
  // an unaligned address, caught before any lookup. An address that is not the start of a page
  // allocation gives NOT_FOUND. That includes the page holding a pool block, whose use is not
  // kPages.
  for (const PageCase& c : {PageCase{"too few pages", pages, 3, EFI_INVALID_PARAMETER},
                            PageCase{"too many pages", pages, 5, EFI_INVALID_PARAMETER},
                            PageCase{"unaligned", pages + 4, 4, EFI_INVALID_PARAMETER},
                            PageCase{"second page of a range", pages + EFI_PAGE_SIZE, 3, EFI_NOT_FOUND},
                            PageCase{"double free", freedPages, 1, EFI_NOT_FOUND},
                            PageCase{"pool block", reinterpret_cast<UINT64>(pool) & ~EFI_PAGE_MASK, 1, EFI_NOT_FOUND},
                            PageCase{"never allocated", 0x1000, 1, EFI_NOT_FOUND}}) {
    EXPECT_EQ(bs()->FreePages(c.address, c.pages), c.expected) << c.what;
  }
  // 5 pool cases plus 7 page cases give 12 bad frees, and each one leaves one fault log entry.
  EXPECT_EQ(core_.BadFrees(), 12u);
  EXPECT_EQ(core_.FaultLog().size(), 12u);

  // Nothing changed: the same allocations are outstanding with their contents, and
  // they free normally.
  const auto after = core_.Outstanding();
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].address, before[i].address);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(static_cast<unsigned char*>(pool)[i], 0x11);
  // The refused frees with wrong counts left the four pages allocated, so the correct count still
  // frees them.
  EXPECT_EQ(bs()->FreePages(pages, 4), EFI_SUCCESS);
  EXPECT_EQ(bs()->FreePool(pool), EFI_SUCCESS);
  EXPECT_EQ(core_.BadFrees(), 12u);
}

TEST_F(CoreMemoryTest, InjectedFailuresHitExactlyTheChosenAllocations) {
  // Calls alternate between pool and pages, and both share one countdown. Calls 0 and 1 succeed, 2
  // and 3 fail, and 4 succeeds once the count of 2 is used up.
  core_.FailAllocationsAfter(2, 2);
  std::vector<EFI_STATUS> results;
  for (int i = 0; i < 5; ++i) {
    void* p = nullptr;
    if (i % 2 == 0) {
      results.push_back(bs()->AllocatePool(EfiBootServicesData, 32, &p));
    } else {
      EFI_PHYSICAL_ADDRESS a = 0;
      results.push_back(bs()->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &a));
    }
  }
  EXPECT_EQ(results, (std::vector<EFI_STATUS>{EFI_SUCCESS, EFI_SUCCESS, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES,
                                              EFI_SUCCESS}));
  EXPECT_EQ(core_.Memory().InjectedFailures(), 2u);

  // Services that allocate on the caller's behalf fail cleanly too.
  ASSERT_NE(core_.InstallProtocol(nullptr, "11111111-2222-3333-4444-555555555555"_guid, nullptr), nullptr);
  // With the default count of kForever, every allocation fails from here until
  // StopFailingAllocations.
  core_.FailAllocationsAfter(0);
  UINTN count = 7;
  EFI_HANDLE* handles = nullptr;
  EXPECT_EQ(bs()->LocateHandleBuffer(AllHandles, nullptr, nullptr, &count, &handles), EFI_OUT_OF_RESOURCES);
  // On failure the outputs are reset: the count to 0 and the buffer to null.
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(handles, nullptr);
  EFI_EVENT event = nullptr;
  EXPECT_EQ(bs()->CreateEvent(0, 0, nullptr, nullptr, &event), EFI_OUT_OF_RESOURCES);
  core_.StopFailingAllocations();
  EXPECT_EQ(bs()->CreateEvent(0, 0, nullptr, nullptr, &event), EFI_SUCCESS);
}

TEST_F(CoreMemoryTest, MemoryMapDescribesTheArenaWithTypesAndAKey) {
  // Two NVS pages below 4 GiB give the map one typed block to find among conventional memory.
  EFI_PHYSICAL_ADDRESS nvs = 0xFFFFFFFF;
  ASSERT_EQ(bs()->AllocatePages(AllocateMaxAddress, EfiACPIMemoryNVS, 2, &nvs), EFI_SUCCESS);

  UINTN size = 0;
  UINTN key = 0;
  UINTN descriptorSize = 0;
  UINT32 version = 0;
  // A sizing call with size 0 and a null map reports the needed size, the 48-byte stride and
  // version 1.
  ASSERT_EQ(bs()->GetMemoryMap(&size, nullptr, &key, &descriptorSize, &version), EFI_BUFFER_TOO_SMALL);
  ASSERT_GT(size, 0u);
  EXPECT_EQ(descriptorSize, 48u);
  EXPECT_EQ(version, 1u);
  std::vector<unsigned char> buffer(size);
  auto* map = reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(buffer.data());
  // One byte short is still refused, and the needed size comes back unchanged.
  UINTN tooSmall = size - 1;
  EXPECT_EQ(bs()->GetMemoryMap(&tooSmall, map, &key, &descriptorSize, &version), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(tooSmall, size);
  ASSERT_EQ(bs()->GetMemoryMap(&size, map, &key, &descriptorSize, &version), EFI_SUCCESS);

  const Arena& arena = core_.Memory().arena();
  UINT64 cursor = arena.Base();
  bool foundNvs = false;
  // Steps by descriptorSize, not by sizeof. Each descriptor must start where the previous one
  // ended, from the arena base to its end.
  for (UINTN offset = 0; offset < size; offset += descriptorSize) {
    const auto* d = reinterpret_cast<const EFI_MEMORY_DESCRIPTOR*>(buffer.data() + offset);
    EXPECT_EQ(d->PhysicalStart, cursor) << "descriptors must tile the arena";
    cursor = d->PhysicalStart + d->NumberOfPages * EFI_PAGE_SIZE;
    const bool runtime = d->Type == EfiRuntimeServicesData || d->Type == EfiRuntimeServicesCode;
    EXPECT_EQ((d->Attribute & EFI_MEMORY_RUNTIME) != 0, runtime);
    // Neighbouring NVS pages may merge into one descriptor, so the check is for a descriptor
    // containing the two pages, not for one matching them exactly.
    if (d->Type == EfiACPIMemoryNVS && d->PhysicalStart <= nvs && nvs + 2 * EFI_PAGE_SIZE <= cursor) foundNvs = true;
  }
  EXPECT_EQ(cursor, arena.End());
  EXPECT_TRUE(foundNvs);

  // The key moves with the map: ExitBootServices relies on that.
  EFI_PHYSICAL_ADDRESS more = 0;
  ASSERT_EQ(bs()->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &more), EFI_SUCCESS);
  UINTN key2 = 0;
  // Leaves room for four more descriptors, since the new allocation can split a conventional
  // range.
  size = buffer.size() + 4 * descriptorSize;
  buffer.resize(size);
  ASSERT_EQ(bs()->GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(buffer.data()), &key2, &descriptorSize,
                               &version),
            EFI_SUCCESS);
  EXPECT_NE(key2, key);
}

// The sanitizer reports a driver touching pool memory it no longer owns, or bytes
// past the end of its block.
using CoreMemoryDeathTest = CoreTest;

// After FreePool the block's bytes are poisoned, so a write to them aborts the process in the
// child of EXPECT_DEATH.
TEST_F(CoreMemoryDeathTest, UseAfterFreeOfPoolIsReported) {
  if (!kAsanEnabled) GTEST_SKIP() << "needs AddressSanitizer";
  void* p = nullptr;
  ASSERT_EQ(bs()->AllocatePool(EfiBootServicesData, 32, &p), EFI_SUCCESS);
  ASSERT_EQ(bs()->FreePool(p), EFI_SUCCESS);
  EXPECT_DEATH(static_cast<volatile char*>(p)[4] = 1, "AddressSanitizer: use-after-poison");
}

TEST_F(CoreMemoryDeathTest, OverrunOfPoolBlockIsReported) {
  if (!kAsanEnabled) GTEST_SKIP() << "needs AddressSanitizer";
  void* p = nullptr;
  ASSERT_EQ(bs()->AllocatePool(EfiBootServicesData, 13, &p), EFI_SUCCESS);
  // Only the 13 bytes asked for are usable, even though blocks are 8-byte aligned. Byte 13 is
  // already poisoned.
  static_cast<volatile char*>(p)[12] = 1;  // the last byte asked for is fine
  EXPECT_DEATH(static_cast<volatile char*>(p)[13] = 1, "AddressSanitizer: use-after-poison");
}

TEST_F(CoreMemoryDeathTest, UseAfterFreeOfPagesIsReported) {
  if (!kAsanEnabled) GTEST_SKIP() << "needs AddressSanitizer";
  EFI_PHYSICAL_ADDRESS a = 0;
  ASSERT_EQ(bs()->AllocatePages(AllocateAnyPages, EfiBootServicesData, 2, &a), EFI_SUCCESS);
  ASSERT_EQ(bs()->FreePages(a, 2), EFI_SUCCESS);
  // The write lands in the second page, showing that the whole freed range is poisoned, not just
  // its first page.
  EXPECT_DEATH(reinterpret_cast<volatile char*>(a)[EFI_PAGE_SIZE + 7] = 1, "AddressSanitizer: use-after-poison");
}

}  // namespace
}  // namespace sim
