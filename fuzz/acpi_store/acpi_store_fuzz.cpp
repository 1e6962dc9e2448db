// Feeds fuzzed tables and fuzzed operation sequences (install, uninstall, enumerate,
// open, close, notify registration, failing allocations) through the protocol
// functions of a table store on a simulated board, and fuzzed hand-overs through its
// import. After every input the published tables must still pass the checker, and
// every buffer the store is given is an exact-size heap block, so a read past it is a
// report.
//
// Input: a mode byte, then the mode's bytes. Mode 7 (of 8): a hand-over region of up to
// 16 KiB placed at a fixed address, the RSDP's offset in it and the region's memory
// type; the import sees only that region in its memory map. Other modes: up to 64
// operations, each an opcode byte and its operands.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "acpi_table_manager/table_store.h"
#include "sim/acpi/acpi_checker.h"
#include "sim/board/hob_list.h"
#include "sim/testing/host_harness.h"
#include "support/frame/driver_frame.h"
#include "support/lib/lookup.h"
#include "support/lib/pool.h"
#include "support/uefi/acpi_table_hob.h"

namespace {

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool Empty() const { return at_ >= size_; }
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint16_t U16() { return static_cast<std::uint16_t>(Byte() | (Byte() << 8)); }
  // Up to n bytes of the input (fewer at its end).
  std::vector<std::uint8_t> Bytes(std::size_t n) {
    const std::size_t take = n < size_ - at_ ? n : size_ - at_;
    std::vector<std::uint8_t> out(data_ + at_, data_ + at_ + take);
    at_ += take;
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

sim::testing::HostHarness& Harness() {
  static auto* h = [] {
    sim::testing::HarnessOptions options;
    options.install_hob_list = false;
    return new sim::testing::HostHarness(sim::testing::BoardWith("{}"), options);
  }();
  return *h;
}

int gNotified = 0;
EFI_STATUS EFIAPI Notified(EFI_ACPI_SDT_HEADER* table, EFI_ACPI_TABLE_VERSION, UINTN) {
  // The table handed over is a whole installed table.
  if (table == nullptr || StoreFindByAddress(gTableStore, table) == nullptr) __builtin_trap();
  ++gNotified;
  return EFI_SUCCESS;
}

void PublishedTablesHold(sim::DxeCore& core) {
  if (core.ConfigurationTable(kAcpi20TableGuid) == nullptr) return;
  const sim::AcpiCheck c = sim::CheckAcpiTables(core);
  if (!c.ok()) {
    std::fprintf(stderr, "published tables broken:\n%s", c.Summary().c_str());
    __builtin_trap();
  }
}

void Operations(Input& in, TableStore* store, sim::DxeCore& core) {
  static const char* const kSignatures[] = {"FACP", "FACS", "DSDT", "SSDT", "UEFI", "APIC"};
  std::vector<EFI_ACPI_HANDLE> handles;
  for (int op = 0; op < 64 && !in.Empty(); ++op) {
    switch (in.Byte() % 8) {
      case 0: {  // install: a length, a signature, a size that may disagree, the body
        const std::uint16_t length = in.U16() % 1024;
        const std::uint8_t sig = in.Byte();
        const std::uint8_t sizeMode = in.Byte();
        std::size_t size = length;
        if (sizeMode % 4 == 1) size = length + sizeMode / 4;
        if (sizeMode % 4 == 2) size = length > sizeMode / 4 ? length - sizeMode / 4 : 0;
        std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[size == 0 ? 1 : size]);
        const std::vector<std::uint8_t> body = in.Bytes(size);
        std::memset(buffer.get(), 0, size == 0 ? 1 : size);
        if (!body.empty()) std::memcpy(buffer.get(), body.data(), body.size());
        if (sig % 8 < 6 && size >= 4) std::memcpy(buffer.get(), kSignatures[sig % 8], 4);
        if (size >= 8) {
          const std::uint32_t claimed = length;  // may disagree with the size passed
          std::memcpy(buffer.get() + 4, &claimed, 4);
        }
        UINTN key = 0;
        store->acpiTable.InstallAcpiTable(&store->acpiTable, size == 0 ? nullptr : buffer.get(), size, &key);
        break;
      }
      case 1:
        store->acpiTable.UninstallAcpiTable(&store->acpiTable, in.Byte());
        break;
      case 2: {
        EFI_ACPI_HANDLE h = nullptr;
        if (!EfiError(store->sdt.OpenSdt(in.Byte(), &h))) handles.push_back(h);
        break;
      }
      case 3: {  // open at an offset inside the n-th table
        EFI_ACPI_SDT_HEADER* table = nullptr;
        EFI_ACPI_TABLE_VERSION version = 0;
        UINTN key = 0;
        const std::uint8_t index = in.Byte();
        const std::uint16_t offset = in.U16();
        if (EfiError(store->sdt.GetAcpiTable(index % 16, &table, &version, &key))) break;
        EFI_ACPI_HANDLE h = nullptr;
        auto* at = reinterpret_cast<std::uint8_t*>(table) + offset % table->Length;
        if (!EfiError(store->sdt.Open(at, &h))) {
          const auto* handle = static_cast<const SdtHandle*>(h);
          // An object handle never reaches past the table it was opened in.
          if (handle->buffer != at || handle->size == 0 || offset % table->Length + handle->size > table->Length)
            __builtin_trap();
          handles.push_back(h);
        }
        break;
      }
      case 4: {  // close one handle, perhaps marked modified
        if (handles.empty()) break;
        const std::size_t i = in.Byte() % handles.size();
        auto* h = static_cast<SdtHandle*>(handles[i]);
        h->modified = in.Byte() & 1;
        if (EfiError(store->sdt.Close(h))) {
          h->modified = 0;  // its table is gone: an unmodified handle always closes
          if (EfiError(store->sdt.Close(h))) __builtin_trap();
        }
        handles.erase(handles.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
      case 5: {
        EFI_ACPI_SDT_HEADER* table = nullptr;
        EFI_ACPI_TABLE_VERSION version = 0;
        UINTN key = 0;
        store->sdt.GetAcpiTable(in.Byte(), &table, &version, &key);
        break;
      }
      case 6:
        store->sdt.RegisterNotify(in.Byte() & 1, Notified);
        break;
      case 7:  // the next allocations succeed, the one after them fails
        core.FailAllocationsAfter(in.Byte() % 8, 1);
        break;
    }
  }
  core.StopFailingAllocations();
  for (EFI_ACPI_HANDLE h : handles) {
    static_cast<SdtHandle*>(h)->modified = 0;
    if (EfiError(store->sdt.Close(h))) __builtin_trap();
  }
}

// The hand-over region and what the import's memory map shows.
EFI_PHYSICAL_ADDRESS gRegion = 0;
UINTN gRegionPages = 0;
UINT32 gRegionType = EfiACPIReclaimMemory;

EFI_STATUS EFIAPI RegionOnlyMemoryMap(UINTN* size, EFI_MEMORY_DESCRIPTOR* map, UINTN* key, UINTN* descriptorSize,
                                      UINT32* version) {
  *descriptorSize = sizeof(EFI_MEMORY_DESCRIPTOR);
  *version = 1;
  if (*size < sizeof(EFI_MEMORY_DESCRIPTOR) || map == nullptr) {
    *size = sizeof(EFI_MEMORY_DESCRIPTOR);
    return EFI_BUFFER_TOO_SMALL;
  }
  *size = sizeof(EFI_MEMORY_DESCRIPTOR);
  *key = 1;
  *map = EFI_MEMORY_DESCRIPTOR{gRegionType, 0, gRegion, 0, gRegionPages, 0};
  return EFI_SUCCESS;
}

void Import(Input& in, TableStore* store, sim::DxeCore& core) {
  constexpr EFI_PHYSICAL_ADDRESS kRegionAt = 0x41000000;  // low in the arena, away from pool pages
  const std::uint16_t rsdpOffset = in.U16();
  gRegionType = in.Byte() & 1 ? EfiACPIMemoryNVS : EfiACPIReclaimMemory;
  const std::vector<std::uint8_t> bytes = in.Bytes(16 * 1024);
  gRegionPages = EfiSizeToPages(bytes.size() == 0 ? 1 : bytes.size());
  gRegion = kRegionAt;
  if (EfiError(gBS->AllocatePages(AllocateAddress, static_cast<EFI_MEMORY_TYPE>(gRegionType), gRegionPages, &gRegion)))
    __builtin_trap();
  std::memset(reinterpret_cast<void*>(gRegion), 0, gRegionPages * EFI_PAGE_SIZE);
  if (!bytes.empty()) std::memcpy(reinterpret_cast<void*>(gRegion), bytes.data(), bytes.size());

  sim::Board board;
  std::vector<std::uint8_t> payload(kAcpiTableHobPayloadSize);
  payload[0] = kAcpiTableHobRevision;
  payload[2] = kAcpiTableHobPayloadSize;
  const std::uint64_t rsdp = gRegion + rsdpOffset % (gRegionPages * EFI_PAGE_SIZE);
  std::memcpy(payload.data() + kAcpiTableHobRsdpOffset, &rsdp, 8);
  board.hobs.hobs.push_back(sim::GuidHob{kAcpiTableHobGuid, payload});
  const std::vector<std::uint8_t> list = sim::BuildHobList(board, 0);
  void* hobs = PoolAlloc(list.size());
  std::memcpy(hobs, sim::BuildHobList(board, reinterpret_cast<std::uint64_t>(hobs)).data(), list.size());
  gBS->InstallConfigurationTable(&kHobListGuid, hobs);
  HobListCacheReset();

  auto realMap = gBS->GetMemoryMap;
  gBS->GetMemoryMap = RegionOnlyMemoryMap;
  const EFI_STATUS s = StoreImportEarlyTables(store);
  gBS->GetMemoryMap = realMap;
  if (!EfiError(s)) PublishedTablesHold(core);

  gBS->InstallConfigurationTable(&kHobListGuid, nullptr);
  HobListCacheReset();
  gBS->FreePool(hobs);
  StoreRelease(store);  // before the region: an adopted FACS lives in it
  gBS->FreePages(gRegion, gRegionPages);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sim::testing::HostHarness& h = Harness();
  Input in(data, size);
  auto* store = static_cast<TableStore*>(PoolAllocZeroed(sizeof(TableStore)));
  store->signature = kTableStoreSignature;
  if (EfiError(StoreInit(store))) __builtin_trap();
  gTableStore = store;

  if (in.Byte() % 8 == 7) {
    Import(in, store, h.core());
    return 0;
  }
  Operations(in, store, h.core());
  PublishedTablesHold(h.core());
  StoreRelease(store);
  return 0;
}
