// Creation and release of the table store instance: the RSDP page, the root-table
// block and the headers the operating system sees before any table is installed.
#include "acpi_table_manager/table_bytes.h"
#include "acpi_table_manager/table_store.h"
#include "support/frame/driver_frame.h"
#include "support/lib/lookup.h"
#include "support/lib/mem.h"
#include "support/uefi/acpi.h"

using namespace table_bytes;

TableStore* gTableStore = nullptr;

namespace store_detail {

EFI_PHYSICAL_ADDRESS PagesAllocate(EFI_MEMORY_TYPE type, UINTN pages) {
  EFI_PHYSICAL_ADDRESS address = 0xFFFFFFFF;
  if (EfiError(gBS->AllocatePages(AllocateMaxAddress, type, pages, &address))) return 0;
  MemZero(reinterpret_cast<void*>(address), pages * EFI_PAGE_SIZE);
  return address;
}

EFI_PHYSICAL_ADDRESS PagesCopy(EFI_MEMORY_TYPE type, const void* source, UINTN length, UINTN* pages) {
  *pages = EfiSizeToPages(length);
  EFI_PHYSICAL_ADDRESS address = 0xFFFFFFFF;
  if (EfiError(gBS->AllocatePages(AllocateMaxAddress, type, *pages, &address))) return 0;
  auto* copy = reinterpret_cast<UINT8*>(address);
  MemMove(copy, source, length);
  // Nothing of the page's earlier contents reaches the operating system.
  MemZero(copy + length, *pages * EFI_PAGE_SIZE - length);
  return address;
}

UINTN RootBlockPages(UINT64 entries) { return (16 * entries + 108) / EFI_PAGE_SIZE + 1; }

void RootBlockLayout(TableStore* store, UINT8* block, UINT64 entries) {
  store->rsdt1 = block;
  store->rsdt2 = block + acpi::kHeaderSize + acpi::kRsdtEntrySize * entries;
  store->xsdt = block + 2 * (acpi::kHeaderSize + acpi::kRsdtEntrySize * entries);
}

void RecordRelease(StoredTable* record) {
  // A table adopted in place belongs to the phase that placed it: only copies are freed.
  if (record->pages != 0) gBS->FreePages(record->table, record->pages);
  record->signature = 0;
  gBS->FreePool(record);
}

}  // namespace store_detail

namespace {

// Platform configuration values that name the firmware in the root tables.
constexpr UINTN kTokenOemId = 577;        // pointer to 6 OEMID bytes
constexpr UINTN kTokenOemTableId = 373;   // 64-bit
constexpr UINTN kTokenOemRevision = 578;  // 32-bit
constexpr UINTN kTokenCreatorId = 576;    // 32-bit
constexpr UINT32 kRootCreatorRevision = 0x01000013;

struct RootIdentity {
  UINT8 oemId[6];
  UINT64 oemTableId;
  UINT32 oemRevision;
  UINT32 creatorId;
};

// Reads the identity from the configuration database; without the database (its
// dependency keeps the image from starting before it) the fields stay 0.
RootIdentity IdentityRead() {
  RootIdentity id{};
  // Read once per instance, so the slot lives only for this call.
  ProtocolCache slot = {&kPcdTokenProtocolGuid, nullptr};
  auto* pcd = ProtocolCacheGetAs<PCD_TOKEN_PROTOCOL>(slot);
  if (pcd == nullptr) return id;
  // The value may be shorter than an OEMID: copy no more than it holds (the rest stays 0).
  if (const void* oem = pcd->GetPtr(kTokenOemId); oem != nullptr) {
    const UINTN size = pcd->GetSize(kTokenOemId);
    MemMove(id.oemId, oem, size < sizeof id.oemId ? size : sizeof id.oemId);
  }
  id.oemTableId = pcd->Get64(kTokenOemTableId);
  id.oemRevision = pcd->Get32(kTokenOemRevision);
  id.creatorId = pcd->Get32(kTokenCreatorId);
  return id;
}

void RootHeaderFill(UINT8* table, UINT32 signature, UINT32 length, const RootIdentity& id) {
  Write32(table, acpi::kHeaderSignature, signature);
  Write32(table, acpi::kHeaderLength, length);
  table[acpi::kHeaderRevision] = 1;
  MemMove(table + acpi::kHeaderOemId, id.oemId, sizeof id.oemId);
  Write64(table, acpi::kHeaderOemTableId, id.oemTableId);
  Write32(table, acpi::kHeaderOemRevision, id.oemRevision);
  Write32(table, acpi::kHeaderCreatorId, id.creatorId);
  Write32(table, acpi::kHeaderCreatorRevision, kRootCreatorRevision);
}

void RsdpFill(UINT8* rsdp, UINT8 revision, const RootIdentity& id) {
  Write64(rsdp, acpi::kRsdpSignature, acpi::kSigRsdp);
  MemMove(rsdp + acpi::kRsdpOemId, id.oemId, sizeof id.oemId);
  rsdp[acpi::kRsdpRevision] = revision;
}

}  // namespace

EFI_STATUS StoreInit(TableStore* store) {
  ListInit(&store->tables);
  ListInit(&store->notifyList);
  store->nextKey = 1;
  store->acpiTable.InstallAcpiTable = InstallAcpiTable;
  store->acpiTable.UninstallAcpiTable = UninstallAcpiTable;
  store->sdt.AcpiVersion = kAcpiVersionsAll;
  store->sdt.GetAcpiTable = SdtGetAcpiTable;
  store->sdt.RegisterNotify = SdtRegisterNotify;
  store->sdt.Open = SdtOpen;
  store->sdt.OpenSdt = SdtOpenSdt;
  store->sdt.Close = SdtClose;
  store->sdt.GetChild = SdtGetChild;
  store->sdt.GetOption = SdtGetOption;
  store->sdt.SetOption = SdtSetOption;
  store->sdt.FindPath = SdtFindPath;

  // Both RSDPs share one page: rsdp1 (20 bytes), then rsdp2 (36 bytes).
  const EFI_PHYSICAL_ADDRESS rsdpPage = store_detail::PagesAllocate(EfiACPIReclaimMemory, 1);
  if (rsdpPage == 0) return EFI_OUT_OF_RESOURCES;
  store->rsdp1 = reinterpret_cast<UINT8*>(rsdpPage);
  store->rsdp2 = store->rsdp1 + acpi::kRsdpSize1;

  store->maxEntries = kRootGrowStep;
  const UINTN rootPages = store_detail::RootBlockPages(store->maxEntries);
  const EFI_PHYSICAL_ADDRESS block = store_detail::PagesAllocate(EfiACPIReclaimMemory, rootPages);
  if (block == 0) {
    gBS->FreePages(rsdpPage, 1);
    store->rsdp1 = store->rsdp2 = nullptr;
    return EFI_OUT_OF_RESOURCES;
  }
  store_detail::RootBlockLayout(store, reinterpret_cast<UINT8*>(block), store->maxEntries);

  const RootIdentity id = IdentityRead();
  RsdpFill(store->rsdp1, 0, id);
  Write32(store->rsdp1, acpi::kRsdpRsdtAddress, static_cast<UINT32>(block));
  RsdpFill(store->rsdp2, 2, id);
  Write32(store->rsdp2, acpi::kRsdpRsdtAddress, static_cast<UINT32>(reinterpret_cast<UINTN>(store->rsdt2)));
  Write32(store->rsdp2, acpi::kRsdpLength, acpi::kRsdpSize2);
  Write64(store->rsdp2, acpi::kRsdpXsdtAddress, reinterpret_cast<UINTN>(store->xsdt));

  // Each root table starts with entry 0, reserved for the FADT.
  RootHeaderFill(store->rsdt1, acpi::kSigRsdt, acpi::kHeaderSize + acpi::kRsdtEntrySize, id);
  RootHeaderFill(store->rsdt2, acpi::kSigRsdt, acpi::kHeaderSize + acpi::kRsdtEntrySize, id);
  RootHeaderFill(store->xsdt, acpi::kSigXsdt, acpi::kHeaderSize + acpi::kXsdtEntrySize, id);
  store->entries1 = store->entries2 = 1;
  store->rootsDirty = kTrue;

  StoreChecksumRoots(store);
  return EFI_SUCCESS;
}

void StoreRelease(TableStore* store) {
  if (store == nullptr || store->signature != kTableStoreSignature) return;
  while (!ListEmpty(&store->tables)) {
    ListEntry* link = store->tables.next;
    ListRemove(link);
    store_detail::RecordRelease(RecordFromLink<StoredTable>(link, offsetof(StoredTable, link)));
  }
  while (!ListEmpty(&store->notifyList)) {
    ListEntry* link = store->notifyList.next;
    ListRemove(link);
    gBS->FreePool(RecordFromLink<TableNotifyEntry>(link, offsetof(TableNotifyEntry, link)));
  }
  if (store->rsdp1 != nullptr) {
    // Withdraw the configuration table entries that still name this instance's RSDPs.
    void* published = nullptr;
    if (!EfiError(ConfigTableFind(kAcpi10TableGuid, &published)) && published == store->rsdp1)
      gBS->InstallConfigurationTable(&kAcpi10TableGuid, nullptr);
    if (!EfiError(ConfigTableFind(kAcpi20TableGuid, &published)) && published == store->rsdp2)
      gBS->InstallConfigurationTable(&kAcpi20TableGuid, nullptr);
    gBS->FreePages(reinterpret_cast<UINTN>(store->rsdp1), 1);
  }
  if (store->rsdt1 != nullptr)
    gBS->FreePages(reinterpret_cast<UINTN>(store->rsdt1), store_detail::RootBlockPages(store->maxEntries));
  if (gTableStore == store) gTableStore = nullptr;
  store->signature = 0;
  gBS->FreePool(store);
}
