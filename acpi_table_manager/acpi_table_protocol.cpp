// EFI_ACPI_TABLE_PROTOCOL: installing and uninstalling tables (UEFI 2.10 section 20.2).
#include "acpi_table_manager/table_bytes.h"
#include "acpi_table_manager/table_store.h"
#include "support/frame/driver_frame.h"
#include "support/lib/pool.h"
#include "support/uefi/acpi.h"

namespace {

// The instance around the interface a caller passed, or null when it is not ours.
TableStore* StoreFromInterface(EFI_ACPI_TABLE_PROTOCOL* self) {
  if (self == nullptr) return nullptr;
  auto* store = reinterpret_cast<TableStore*>(reinterpret_cast<UINT8*>(self) - offsetof(TableStore, acpiTable));
  return store->signature == kTableStoreSignature ? store : nullptr;
}

// The first registration numbered above `after` and at most `last`, or null.
TableNotifyEntry* NotifyEntryAfter(TableStore* store, UINT64 after, UINT64 last) {
  for (ListEntry* link = store->notifyList.next; link != &store->notifyList; link = link->next) {
    auto* entry = RecordFromLink<TableNotifyEntry>(link, offsetof(TableNotifyEntry, link));
    if (entry->sequence > after) return entry->sequence <= last ? entry : nullptr;
  }
  return nullptr;
}

}  // namespace

EFI_STATUS EFIAPI InstallAcpiTable(EFI_ACPI_TABLE_PROTOCOL* self, const VOID* buffer, UINTN size, UINTN* key) {
  TableStore* store = StoreFromInterface(self);
  if (store == nullptr || buffer == nullptr || key == nullptr) return EFI_INVALID_PARAMETER;
  // The buffer is the caller's: nothing past `size` bytes is read, and a header must fit
  // before its Length is believed.
  if (size < acpi::kHeaderSize || table_bytes::Read32(buffer, acpi::kHeaderLength) != size)
    return EFI_INVALID_PARAMETER;
  // An FADT must hold the FACS and DSDT links the store writes into it, and a FACS the
  // 64 bytes the operating system reads from it; the root tables are the store's own.
  const UINT32 signature = table_bytes::Read32(buffer, acpi::kHeaderSignature);
  if ((signature == acpi::kSigFadt && size < acpi::kFadtMinSize) ||
      (signature == acpi::kSigFacs && size < acpi::kFacsMinSize) || signature == acpi::kSigRsdt ||
      signature == acpi::kSigXsdt)
    return EFI_INVALID_PARAMETER;

  // Work on a private duplicate: the caller's buffer is never retained or modified.
  void* duplicate = PoolDuplicate(size, buffer);
  if (duplicate == nullptr) return EFI_OUT_OF_RESOURCES;
  *key = 0;
  EFI_STATUS status = StoreAddTable(store, duplicate, kAcpiVersionsAll, kFalse, key);
  if (!EfiError(status)) status = StorePublish(store, kAcpiVersionsAll);
  gBS->FreePool(duplicate);
  if (EfiError(status)) return status;

  // A successful addition appends its record to the end of the table list.
  const StoredTable* record = RecordFromLink<StoredTable>(store->tables.prev, offsetof(StoredTable, link));
  auto* copy = reinterpret_cast<EFI_ACPI_SDT_HEADER*>(record->table);
  const UINTN newKey = *key;
  // Every function registered when the installation began is called once, in
  // registration order. The list is searched anew after each call, so a function may
  // unregister itself or others; one registered during the walk waits for the next table.
  const UINT64 last = store->notifySequence;
  for (UINT64 done = 0;;) {
    TableNotifyEntry* entry = NotifyEntryAfter(store, done, last);
    if (entry == nullptr) break;
    done = entry->sequence;
    entry->function(copy, kAcpiVersionsAll, newKey);  // results are not examined
  }
  return status;
}

EFI_STATUS EFIAPI UninstallAcpiTable(EFI_ACPI_TABLE_PROTOCOL* self, UINTN key) {
  TableStore* store = StoreFromInterface(self);
  if (store == nullptr) return EFI_INVALID_PARAMETER;
  if (EfiError(StoreRemoveTable(store, kAcpiVersionsAll, key))) return EFI_NOT_FOUND;
  if (EfiError(StorePublish(store, kAcpiVersionsAll))) return EFI_NOT_FOUND;
  return EFI_SUCCESS;
}
