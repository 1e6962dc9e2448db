// Finding and removing tables: the table list, the root entries and the FADT links.
#include "acpi_table_manager/fadt_links.h"
#include "acpi_table_manager/table_bytes.h"
#include "acpi_table_manager/table_store.h"
#include "support/lib/mem.h"
#include "support/uefi/acpi.h"

using namespace table_bytes;

namespace {

// Maps a link in store->tables back to the StoredTable that embeds it, by stepping back the offset
// of the link field; it assumes every node on that list is a StoredTable's link.
StoredTable* RecordOf(ListEntry* link) { return RecordFromLink<StoredTable>(link, offsetof(StoredTable, link)); }

// Removes the first entry equal to `address` from rsdt1 (withXsdt false) or from rsdt2
// and the XSDT together (withXsdt true): later entries move down by one. Returns false
// when no entry matches; the tables are then left as they are.
bool RootEntryRemove(TableStore* store, EFI_PHYSICAL_ADDRESS address, bool withXsdt) {
  UINT8* rsdt = withXsdt ? store->rsdt2 : store->rsdt1;
  UINT64& count = withXsdt ? store->entries2 : store->entries1;
  // An RSDT entry holds only the low 32 bits of the address. With withXsdt, index i must also
  // match the full 64-bit XSDT entry at the same index, so rsdt2 and the XSDT stay parallel: slot
  // i of each names the same table.
  const auto low = static_cast<UINT32>(address);
  UINT64 index = 0;
  for (; index < count; ++index) {
    if (Read32(rsdt, acpi::kHeaderSize + acpi::kRsdtEntrySize * index) != low) continue;
    if (withXsdt && Read64(store->xsdt, acpi::kHeaderSize + acpi::kXsdtEntrySize * index) != address) continue;
    break;
  }
  // The loop ran off the end: no entry matched, and nothing was changed.
  if (index == count) return false;

  // The entries after the match move down one slot. For example, count 5 and index 1 gives
  // following 3, so entries 2..4 move to 1..3 and slot 4 is then cleared.
  const UINT64 following = count - index - 1;
  UINT8* rsdtEntry = rsdt + acpi::kHeaderSize + acpi::kRsdtEntrySize * index;
  MemMove(rsdtEntry, rsdtEntry + acpi::kRsdtEntrySize, acpi::kRsdtEntrySize * following);
  // Clears the slot freed at the end, so the bytes just past the new Length read as zero.
  MemZero(rsdtEntry + acpi::kRsdtEntrySize * following, acpi::kRsdtEntrySize);
  // Length shrinks by one 4-byte entry, which keeps Length equal to the header size plus count
  // entries.
  Write32(rsdt, acpi::kHeaderLength, Read32(rsdt, acpi::kHeaderLength) - acpi::kRsdtEntrySize);
  if (withXsdt) {
    UINT8* xsdtEntry = store->xsdt + acpi::kHeaderSize + acpi::kXsdtEntrySize * index;
    MemMove(xsdtEntry, xsdtEntry + acpi::kXsdtEntrySize, acpi::kXsdtEntrySize * following);
    MemZero(xsdtEntry + acpi::kXsdtEntrySize * following, acpi::kXsdtEntrySize);
    Write32(store->xsdt, acpi::kHeaderLength, Read32(store->xsdt, acpi::kHeaderLength) - acpi::kXsdtEntrySize);
  }
  // One counter serves both rsdt2 and the XSDT, so it drops once, after both tables have shifted.
  --count;
  // The header Length and entries changed, so the root checksums are stale until
  // StoreChecksumRootsIfChanged recomputes them.
  store->rootsDirty = kTrue;
  return true;
}

// Unlinks a FACS or DSDT from the FADT of one root set and repairs its checksum.
void FadtUnlink(UINT8* fadt, void (*set)(UINT8*, UINT64)) {
  // A root set with no FADT has no FACS or DSDT link to clear.
  if (fadt == nullptr) return;
  set(fadt, 0);
  // Zeroing the link changes the FADT's bytes, so its checksum must be redone.
  FadtChecksum(fadt);
}

// Drops `record` from the root sets in `mask`; a record left in no set is released.
void RecordDrop(TableStore* store, StoredTable* record, UINT32 mask) {
  const UINT32 signature = Read32(reinterpret_cast<const void*>(record->table), acpi::kHeaderSignature);
  // For these three signatures no root entry is removed. They are tracked through the store's
  // fadt, facs and dsdt fields, handled in the switch below.
  const bool listed = signature != acpi::kSigFadt && signature != acpi::kSigFacs && signature != acpi::kSigDsdt;

  // Clears the None bit only when the mask names it.
  record->version &= ~(mask & kAcpiVersionNone);
  // True only when the mask names the 1.0b set and the record still belonged to it.
  const bool dropped1 = (mask & record->version & kAcpiVersion1) != 0;
  if (dropped1) {
    record->version &= ~kAcpiVersion1;
    if (listed) RootEntryRemove(store, record->table, false);
  }
  // rsdt2 and the XSDT list a table once for all 2.0+ versions. So any 2.0+ bit shared by the mask
  // and the record removes that single entry. For example, version 0x3E and mask 0x3C give shared2
  // 0x3C, leaving version 0x02.
  const UINT32 shared2 = mask & record->version & kAcpiVersions2Plus;
  if (shared2 != 0) {
    record->version &= ~shared2;
    if (listed) RootEntryRemove(store, record->table, true);
  }
  const bool dropped2 = shared2 != 0;

  auto* copy = reinterpret_cast<UINT8*>(record->table);
  // A per-set pointer is cleared only when it names this very copy. Another table with the same
  // signature may be the one linked.
  switch (signature) {
    case acpi::kSigFadt:
      if (dropped1 && store->fadt1 == copy) store->fadt1 = nullptr;
      if (dropped2 && store->fadt2 == copy) store->fadt2 = nullptr;
      break;
    case acpi::kSigFacs:
      if (dropped1 && store->facs1 == record->table) {
        store->facs1 = 0;
        FadtUnlink(store->fadt1, FadtFacsSet1);
      }
      if (dropped2 && store->facs2 == record->table) {
        store->facs2 = 0;
        FadtUnlink(store->fadt2, FadtFacsSet2);
      }
      break;
    case acpi::kSigDsdt:
      if (dropped1 && store->dsdt1 == record->table) {
        store->dsdt1 = 0;
        FadtUnlink(store->fadt1, FadtDsdtSet1);
      }
      if (dropped2 && store->dsdt2 == record->table) {
        store->dsdt2 = 0;
        FadtUnlink(store->fadt2, FadtDsdtSet2);
      }
      break;
    default:
      break;
  }
  // Sums the root tables only when rootsDirty was set above.
  StoreChecksumRootsIfChanged(store);

  // A record still holding any bit, the None bit included, stays installed. Otherwise it is
  // unlinked first, as RecordRelease requires.
  if (record->version == 0) {
    ListRemove(&record->link);
    store_detail::RecordRelease(record);
  }
}

}  // namespace

StoredTable* StoreFindByKey(TableStore* store, UINTN key) {
  // Linear walk in installation order; the first record with the key wins.
  for (ListEntry* link = store->tables.next; link != &store->tables; link = link->next)
    if (RecordOf(link)->key == key) return RecordOf(link);
  return nullptr;
}

StoredTable* StoreFindByAddress(TableStore* store, const void* address) {
  const auto at = reinterpret_cast<UINTN>(address);
  for (ListEntry* link = store->tables.next; link != &store->tables; link = link->next) {
    StoredTable* record = RecordOf(link);
    // The subtraction runs only after table <= at holds, so it cannot wrap. The match is
    // half-open: an address of table + size is outside.
    if (record->table <= at && at - record->table < record->size) return record;
  }
  return nullptr;
}

EFI_STATUS StoreRemoveTable(TableStore* store, UINT32 mask, UINTN key) {
  StoredTable* record = StoreFindByKey(store, key);
  // An unknown key leaves the store untouched.
  if (record == nullptr) return EFI_NOT_FOUND;
  // RecordDrop cannot fail. Success is returned even when the mask names no set the record still
  // belongs to.
  RecordDrop(store, record, mask);
  return EFI_SUCCESS;
}
