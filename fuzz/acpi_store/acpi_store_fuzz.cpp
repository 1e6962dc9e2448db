// Feeds fuzzed tables and fuzzed operation sequences (install, uninstall, enumerate,
// open, close, notify registration, failing allocations, and the AML functions
// GetChild, GetOption, SetOption and FindPath on the handles opened) through the
// protocol functions of a table store on a simulated board, and fuzzed hand-overs
// through its import. After every input the published tables must still pass the
// checker, every handle the AML functions return must lie inside what it was derived
// from, and every buffer the store is given is an exact-size heap block, so a read past
// it is a report.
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

// The bytes a handle covers: a table handle its table's body, an object handle its object.
bool Within(const SdtHandle* inner, const SdtHandle* outer) {
  return inner->buffer >= outer->buffer && inner->buffer - outer->buffer <= static_cast<std::ptrdiff_t>(outer->size) &&
         inner->size <= outer->size - static_cast<std::uint64_t>(inner->buffer - outer->buffer);
}

// Whether `size` bytes at `at` lie in the body of an installed DSDT or SSDT: the only
// bytes SetOption is given fuzzed data for. Elsewhere (headers, the FADT's links) a
// change would break the published tables on purpose, so the bytes already there are
// written back instead.
bool InAmlBody(TableStore* store, const std::uint8_t* at, std::size_t size) {
  const StoredTable* record = StoreFindByAddress(store, at);
  if (record == nullptr) return false;
  const auto* table = reinterpret_cast<const std::uint8_t*>(record->table);
  const bool aml = std::memcmp(table, "DSDT", 4) == 0 || std::memcmp(table, "SSDT", 4) == 0;
  const std::size_t offset = static_cast<std::size_t>(at - table);
  return aml && offset >= 36 && size <= record->size - offset;
}

// A path of up to 24 characters: bytes below 0x80 as they are, others from the
// characters paths are made of, so that many paths convert.
std::unique_ptr<char[]> FuzzedPath(Input& in) {
  static const char kAlphabet[] = "\\^._ABCDEFLPSX0123";
  const std::size_t n = in.Byte() % 25;
  const std::vector<std::uint8_t> bytes = in.Bytes(n);
  std::unique_ptr<char[]> path(new char[bytes.size() + 1]);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    path[i] = bytes[i] < 0x80 ? static_cast<char>(bytes[i]) : kAlphabet[bytes[i] % (sizeof kAlphabet - 1)];
  path[bytes.size()] = 0;
  return path;
}

// Every option of an object handle lies inside the object.
void OptionsHold(TableStore* store, const SdtHandle* h, UINTN index) {
  EFI_ACPI_DATA_TYPE type = 0xFF;
  const VOID* data = nullptr;
  UINTN size = 0;
  if (EfiError(store->sdt.GetOption(const_cast<SdtHandle*>(h), index, &type, &data, &size))) return;
  if (type == EFI_ACPI_DATA_TYPE_NONE) return;
  const auto* p = static_cast<const std::uint8_t*>(data);
  if (type > EFI_ACPI_DATA_TYPE_CHILD || type == EFI_ACPI_DATA_TYPE_OP || p < h->buffer || size == 0 ||
      static_cast<std::uint64_t>(p - h->buffer) + size > h->size)
    __builtin_trap();
}

// A whole subtree through GetChild, every option of every object read, at most `budget`
// objects; every handle is closed again.
void Walk(TableStore* store, EFI_ACPI_HANDLE root, int budget) {
  struct Level {
    EFI_ACPI_HANDLE parent, child;
  };
  std::vector<Level> levels{{root, nullptr}};
  while (!levels.empty()) {
    Level& level = levels.back();
    EFI_ACPI_HANDLE next = level.child;
    const bool failed = EfiError(store->sdt.GetChild(level.parent, &next)) || budget-- <= 0;
    if (failed) next = nullptr;
    if (level.child != nullptr && EfiError(store->sdt.Close(level.child))) __builtin_trap();
    level.child = next;
    if (next == nullptr) {
      levels.pop_back();
      if (failed) {  // abandon the walk: close the open children below the root
        for (const Level& l : levels)
          if (l.child != nullptr && EfiError(store->sdt.Close(l.child))) __builtin_trap();
        return;
      }
      continue;
    }
    const auto* child = static_cast<const SdtHandle*>(next);
    if (child->signature != kObjectHandleSignature || !Within(child, static_cast<const SdtHandle*>(level.parent)))
      __builtin_trap();
    for (UINTN i = 0; i <= kAmlMaxOperands + 1; ++i) OptionsHold(store, child, i);
    levels.push_back({next, nullptr});
  }
}

void Operations(Input& in, TableStore* store, sim::DxeCore& core) {
  static const char* const kSignatures[] = {"FACP", "FACS", "DSDT", "SSDT", "UEFI", "APIC"};
  std::vector<EFI_ACPI_HANDLE> handles;
  for (int op = 0; op < 64 && !in.Empty(); ++op) {
    switch (in.Byte() % 13) {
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
        h->modified |= in.Byte() & 1;  // as SetOption marks it; never cleared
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
      case 8: {  // GetChild of one handle after another one (or after none)
        if (handles.empty()) break;
        EFI_ACPI_HANDLE parent = handles[in.Byte() % handles.size()];
        const std::uint8_t pick = in.Byte();
        EFI_ACPI_HANDLE child = pick & 1 ? nullptr : handles[(pick >> 1) % handles.size()];
        if (EfiError(store->sdt.GetChild(parent, &child)) || child == nullptr) break;
        const auto* h = static_cast<const SdtHandle*>(child);
        if (h->signature != kObjectHandleSignature || !Within(h, static_cast<const SdtHandle*>(parent)))
          __builtin_trap();
        handles.push_back(child);
        break;
      }
      case 9: {  // GetOption
        if (handles.empty()) break;
        const auto* h = static_cast<const SdtHandle*>(handles[in.Byte() % handles.size()]);
        const std::uint8_t index = in.Byte();
        OptionsHold(store, h, index == 0xFF ? ~UINTN{0} : index % 9);
        break;
      }
      case 10: {  // SetOption, fuzzed bytes only into AML bodies
        if (handles.empty()) break;
        auto* h = static_cast<SdtHandle*>(handles[in.Byte() % handles.size()]);
        const UINTN index = in.Byte() % 9;
        const std::vector<std::uint8_t> wanted = in.Bytes(in.Byte() % 10);
        EFI_ACPI_DATA_TYPE type = EFI_ACPI_DATA_TYPE_NONE;
        const VOID* data = nullptr;
        UINTN size = 0;
        const EFI_STATUS got = store->sdt.GetOption(h, index, &type, &data, &size);
        std::unique_ptr<std::uint8_t[]> value(new std::uint8_t[wanted.empty() ? 1 : wanted.size()]);
        if (!wanted.empty()) std::memcpy(value.get(), wanted.data(), wanted.size());
        if (EfiError(got) || type == EFI_ACPI_DATA_TYPE_NONE) {
          // An option that does not decode or does not exist is never written.
          if (store->sdt.SetOption(h, index, value.get(), wanted.size()) != EFI_INVALID_PARAMETER) __builtin_trap();
          break;
        }
        if (wanted.size() > size) {
          if (store->sdt.SetOption(h, index, value.get(), wanted.size()) != EFI_BAD_BUFFER_SIZE) __builtin_trap();
          break;
        }
        const auto* at = static_cast<const std::uint8_t*>(data);
        if (!InAmlBody(store, at, wanted.size()) && !wanted.empty()) std::memcpy(value.get(), at, wanted.size());
        if (EfiError(store->sdt.SetOption(h, index, value.get(), wanted.size()))) __builtin_trap();
        if (!wanted.empty() && std::memcmp(at, value.get(), wanted.size()) != 0) __builtin_trap();
        if (!h->modified) __builtin_trap();
        break;
      }
      case 11: {  // FindPath with a fuzzed path
        if (handles.empty()) break;
        EFI_ACPI_HANDLE start = handles[in.Byte() % handles.size()];
        const std::unique_ptr<char[]> path = FuzzedPath(in);
        EFI_ACPI_HANDLE found = nullptr;
        if (EfiError(store->sdt.FindPath(start, path.get(), &found)) || found == nullptr) break;
        const auto* h = static_cast<const SdtHandle*>(found);
        const auto* s = static_cast<const SdtHandle*>(start);
        const bool wholeTable = h->signature == kTableHandleSignature && s->signature == kTableHandleSignature &&
                                h->buffer == s->buffer && h->size == s->size;
        if (!wholeTable && (h->signature != kObjectHandleSignature || !Within(h, s))) __builtin_trap();
        handles.push_back(found);
        break;
      }
      case 12:  // a whole walk below one handle
        if (handles.empty()) break;
        Walk(store, handles[in.Byte() % handles.size()], 512);
        break;
    }
  }
  core.StopFailingAllocations();
  for (EFI_ACPI_HANDLE h : handles) {
    // A modified handle repairs its table's checksum; one whose table is gone cannot
    // close until it is unmarked.
    if (!EfiError(store->sdt.Close(h))) continue;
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
  board.hobs.hobs.push_back(sim::GuidHob{kAcpiTableHobGuid, payload, std::nullopt});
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
