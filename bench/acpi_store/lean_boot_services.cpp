/*
 * Implements the boot services the header describes. Pages come from one fixed 256 MiB anonymous
 * mapping at kRangeBase: they are handed out by a bump pointer and reused through free lists keyed
 * by exact page count. Pool memory is malloc/free, and the configuration table holds at most eight
 * entries. The constructor maps the range and fills the service and system tables. The destructor
 * unmaps the range and resets the allocator state, so a later instance starts empty.
 */
#include "bench/acpi_store/lean_boot_services.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "support/frame/driver_frame.h"

namespace {

constexpr std::uint64_t kRangeBase = 0x30000000;  // below 4 GiB, apart from the simulator's arena
// 256 MiB, ending at 0x40000000, so every page handed out lies below 4 GiB whatever limit the
// caller passes.
constexpr std::uint64_t kRangeSize = 0x10000000;

std::uint64_t gNext = kRangeBase;
std::unordered_map<UINTN, std::vector<EFI_PHYSICAL_ADDRESS>> gFree;  // page count -> free blocks
EFI_CONFIGURATION_TABLE gConfig[8];
EFI_TPL gTpl = TPL_APPLICATION;

// The allocation type and memory type are ignored. A freed block of the same page count is reused
// first, last freed first out, so freeing one page and then allocating one returns the same
// address; otherwise the bump pointer advances.
EFI_STATUS EFIAPI AllocatePages(EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN pages, EFI_PHYSICAL_ADDRESS* memory) {
  std::vector<EFI_PHYSICAL_ADDRESS>& list = gFree[pages];
  if (!list.empty()) {
    *memory = list.back();
    list.pop_back();
    return EFI_SUCCESS;
  }
  // Fails once the request would run past the end of the mapping; blocks on the free lists of
  // other sizes are not split to serve it.
  if (gNext + pages * EFI_PAGE_SIZE > kRangeBase + kRangeSize) return EFI_OUT_OF_RESOURCES;
  *memory = gNext;
  gNext += pages * EFI_PAGE_SIZE;
  return EFI_SUCCESS;
}

// Blocks are neither checked nor merged; they only become available again to requests of exactly
// the same page count.
EFI_STATUS EFIAPI FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
  gFree[pages].push_back(memory);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE, UINTN size, VOID** buffer) {
  *buffer = std::malloc(size == 0 ? 1 : size);
  return *buffer != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

EFI_STATUS EFIAPI FreePool(VOID* buffer) {
  std::free(buffer);
  return EFI_SUCCESS;
}

EFI_TPL EFIAPI RaiseTPL(EFI_TPL tpl) {
  const EFI_TPL old = gTpl;
  gTpl = tpl;
  return old;
}

VOID EFIAPI RestoreTPL(EFI_TPL tpl) { gTpl = tpl; }

EFI_STATUS EFIAPI InstallConfigurationTable(const EFI_GUID* guid, VOID* table) {
  for (UINTN i = 0; i < gST->NumberOfTableEntries; ++i) {
    // An entry with the same GUID is replaced in place, so the count only grows for new GUIDs.
    if (!(gConfig[i].VendorGuid == *guid)) continue;
    gConfig[i].VendorTable = table;
    return EFI_SUCCESS;
  }
  if (gST->NumberOfTableEntries == 8) return EFI_OUT_OF_RESOURCES;
  gConfig[gST->NumberOfTableEntries++] = {*guid, table};
  return EFI_SUCCESS;
}

// Every protocol lookup reports not found.
EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID*, VOID*, VOID** interface) {
  *interface = nullptr;
  return EFI_NOT_FOUND;
}

EFI_BOOT_SERVICES gBoot;
EFI_SYSTEM_TABLE gSystem;

}  // namespace

LeanBootServices::LeanBootServices() {
  void* range = mmap(reinterpret_cast<void*>(kRangeBase), kRangeSize, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
  // MAP_FIXED_NOREPLACE refuses a range that is already mapped, for example by a second live
  // instance, and the run then aborts rather than sharing pages.
  if (range != reinterpret_cast<void*>(kRangeBase)) std::abort();
  gBoot.AllocatePages = AllocatePages;
  gBoot.FreePages = FreePages;
  gBoot.AllocatePool = AllocatePool;
  gBoot.FreePool = FreePool;
  gBoot.RaiseTPL = RaiseTPL;
  gBoot.RestoreTPL = RestoreTPL;
  gBoot.InstallConfigurationTable = InstallConfigurationTable;
  gBoot.LocateProtocol = LocateProtocol;
  gSystem.BootServices = &gBoot;
  gSystem.ConfigurationTable = gConfig;
  gSystem.NumberOfTableEntries = 0;
  FrameReset();
  FrameRecordTables(nullptr, &gSystem);
}

LeanBootServices::~LeanBootServices() {
  FrameReset();
  munmap(reinterpret_cast<void*>(kRangeBase), kRangeSize);
  // The free lists hold addresses inside the range just unmapped, so they and the bump pointer are
  // reset together.
  gFree.clear();
  gNext = kRangeBase;
}
