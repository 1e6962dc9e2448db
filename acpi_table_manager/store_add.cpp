// Adding a table to the store: its copy, its key, the FADT links and the root entries.
#include "acpi_table_manager/fadt_links.h"
#include "acpi_table_manager/table_bytes.h"
#include "acpi_table_manager/table_store.h"
#include "support/frame/driver_frame.h"
#include "support/lib/mem.h"
#include "support/lib/pool.h"
#include "support/uefi/acpi.h"

using namespace table_bytes;

namespace {

// Copies the FADT's OEM identity into an RSDP and root tables of one root set.
void OemIdentityCopy(const UINT8* fadt, UINT8* rsdp, UINT8* rootA, UINT8* rootB) {
  // A root set with one root table passes null for rootB, and that entry is skipped; the RSDP gets
  // only the 6-byte OEM ID, while each root table also gets the 8-byte table ID and the 4-byte
  // revision.
  MemMove(rsdp + acpi::kRsdpOemId, fadt + acpi::kHeaderOemId, 6);
  UINT8* const roots[] = {rootA, rootB};
  for (UINT8* root : roots) {
    if (root == nullptr) continue;
    MemMove(root + acpi::kHeaderOemId, fadt + acpi::kHeaderOemId, 6);
    MemMove(root + acpi::kHeaderOemTableId, fadt + acpi::kHeaderOemTableId, 8);
    MemMove(root + acpi::kHeaderOemRevision, fadt + acpi::kHeaderOemRevision, 4);
  }
}

// Writes the FACS and DSDT addresses already stored into the new FADT, so those tables may be
// installed before or after it. The FADT is checksummed last so the checksum covers every link
// written, and rootsDirty is set because the root headers' OEM fields changed.
void FadtAdd(TableStore* store, UINT8* fadt, UINT32 mask) {
  if ((mask & kAcpiVersion1) != 0) {
    store->fadt1 = fadt;
    FadtFacsSet1(fadt, store->facs1);
    FadtDsdtSet1(fadt, store->dsdt1);
    OemIdentityCopy(fadt, store->rsdp1, store->rsdt1, nullptr);
  }
  if ((mask & kAcpiVersions2Plus) != 0) {
    store->fadt2 = fadt;
    FadtFacsSet2(fadt, store->facs2);
    FadtDsdtSet2(fadt, store->dsdt2);
    OemIdentityCopy(fadt, store->rsdp2, store->rsdt2, store->xsdt);
  }
  store->rootsDirty = kTrue;
  FadtChecksum(fadt);
}

// When no FADT exists yet for a set, only the address is kept; FadtAdd writes it into the FADT
// when that arrives. A present FADT is patched and re-checksummed at once.
void FacsAdd(TableStore* store, UINT64 facs, UINT32 mask) {
  if ((mask & kAcpiVersion1) != 0) {
    store->facs1 = facs;
    if (store->fadt1 != nullptr) {
      FadtFacsSet1(store->fadt1, facs);
      FadtChecksum(store->fadt1);
    }
  }
  if ((mask & kAcpiVersions2Plus) != 0) {
    store->facs2 = facs;
    if (store->fadt2 != nullptr) {
      FadtFacsSet2(store->fadt2, facs);
      FadtChecksum(store->fadt2);
    }
  }
}

// Works like FacsAdd, then checksums the DSDT copy itself over its own Length.
void DsdtAdd(TableStore* store, UINT8* dsdt, UINT32 mask) {
  const auto address = reinterpret_cast<UINTN>(dsdt);
  if ((mask & kAcpiVersion1) != 0) {
    store->dsdt1 = address;
    if (store->fadt1 != nullptr) {
      FadtDsdtSet1(store->fadt1, address);
      FadtChecksum(store->fadt1);
    }
  }
  if ((mask & kAcpiVersions2Plus) != 0) {
    store->dsdt2 = address;
    if (store->fadt2 != nullptr) {
      FadtDsdtSet2(store->fadt2, address);
      FadtChecksum(store->fadt2);
    }
  }
  ChecksumSet(dsdt, acpi::kHeaderChecksum, Read32(dsdt, acpi::kHeaderLength));
}

// Appends the table to the entry lists of the root sets in `mask`; the caller made
// sure there is room.
void EntriesAppend(TableStore* store, EFI_PHYSICAL_ADDRESS address, UINT32 mask) {
  // RSDT entries hold only the low 32 bits of the address; the XSDT holds all 64. Each append
  // writes at header size plus entry size times the current count, then lengthens the header
  // Length by one entry.
  const auto low = static_cast<UINT32>(address);
  if ((mask & kAcpiVersion1) != 0) {
    Write32(store->rsdt1, acpi::kHeaderSize + acpi::kRsdtEntrySize * store->entries1, low);
    Write32(store->rsdt1, acpi::kHeaderLength, Read32(store->rsdt1, acpi::kHeaderLength) + acpi::kRsdtEntrySize);
    ++store->entries1;
  }
  // The second root set uses one count, entries2, for both rsdt2 and xsdt, so their entry lists
  // always grow in step.
  if ((mask & kAcpiVersions2Plus) != 0) {
    Write32(store->rsdt2, acpi::kHeaderSize + acpi::kRsdtEntrySize * store->entries2, low);
    Write64(store->xsdt, acpi::kHeaderSize + acpi::kXsdtEntrySize * store->entries2, address);
    Write32(store->rsdt2, acpi::kHeaderLength, Read32(store->rsdt2, acpi::kHeaderLength) + acpi::kRsdtEntrySize);
    Write32(store->xsdt, acpi::kHeaderLength, Read32(store->xsdt, acpi::kHeaderLength) + acpi::kXsdtEntrySize);
    ++store->entries2;
  }
  store->rootsDirty = kTrue;
}

// True when any set selected by the mask has reached maxEntries; both sets share one capacity.
bool EntriesFull(const TableStore* store, UINT32 mask) {
  return ((mask & kAcpiVersion1) != 0 && store->entries1 >= store->maxEntries) ||
         ((mask & kAcpiVersions2Plus) != 0 && store->entries2 >= store->maxEntries);
}

}  // namespace

// Lays out all three root tables in one new block sized for kRootGrowStep more entries, copies
// each header and old entries, then repoints both RSDPs. The old block is freed from oldRsdt1 with
// the old page count only after the copies, and maxEntries changes last.
EFI_STATUS StoreGrowRoots(TableStore* store) {
  const UINT64 oldMax = store->maxEntries;
  const UINT64 newMax = oldMax + kRootGrowStep;
  const EFI_PHYSICAL_ADDRESS block =
      store_detail::PagesAllocate(EfiACPIReclaimMemory, store_detail::RootBlockPages(newMax));
  // A failed allocation returns before anything is touched, so the store keeps its old roots.
  if (block == 0) return EFI_OUT_OF_RESOURCES;

  UINT8* oldRsdt1 = store->rsdt1;
  UINT8* oldRsdt2 = store->rsdt2;
  UINT8* oldXsdt = store->xsdt;
  store_detail::RootBlockLayout(store, reinterpret_cast<UINT8*>(block), newMax);
  MemMove(store->rsdt1, oldRsdt1, acpi::kHeaderSize + acpi::kRsdtEntrySize * oldMax);
  MemMove(store->rsdt2, oldRsdt2, acpi::kHeaderSize + acpi::kRsdtEntrySize * oldMax);
  MemMove(store->xsdt, oldXsdt, acpi::kHeaderSize + acpi::kXsdtEntrySize * oldMax);

  // The RSDT address in rsdp1 is the block's start, just as the old block is freed from oldRsdt1.
  Write32(store->rsdp1, acpi::kRsdpRsdtAddress, static_cast<UINT32>(block));
  Write32(store->rsdp2, acpi::kRsdpRsdtAddress, static_cast<UINT32>(reinterpret_cast<UINTN>(store->rsdt2)));
  Write64(store->rsdp2, acpi::kRsdpXsdtAddress, reinterpret_cast<UINTN>(store->xsdt));

  gBS->FreePages(reinterpret_cast<UINTN>(oldRsdt1), store_detail::RootBlockPages(oldMax));
  store->maxEntries = newMax;
  store->rootsDirty = kTrue;
  return EFI_SUCCESS;
}

EFI_STATUS StoreAddTable(TableStore* store, const void* table, UINT32 mask, BOOLEAN adoptInPlace, UINTN* key) {
  const UINT32 signature = Read32(table, acpi::kHeaderSignature);
  const UINT32 length = Read32(table, acpi::kHeaderLength);
  // A table must hold the header that the store and the SDT handles read; the FADT links
  // are written only where its Length has them. The root tables are the store's own.
  if (length < acpi::kHeaderSize || signature == acpi::kSigRsdt || signature == acpi::kSigXsdt)
    return EFI_INVALID_PARAMETER;
  // FACS and UEFI tables are kept in NVS memory, or adopted where they already lie. FADT, FACS and
  // DSDT get no root entries; FACS and DSDT are reached through the FADT links.
  const bool firmwareMemory = signature == acpi::kSigFacs || signature == acpi::kSigUefi;
  const bool listed = signature != acpi::kSigFadt && signature != acpi::kSigFacs && signature != acpi::kSigDsdt;

  auto* record = static_cast<StoredTable*>(PoolAllocZeroed(sizeof(StoredTable)));
  if (record == nullptr) return EFI_OUT_OF_RESOURCES;
  record->size = length;

  // Room in the root tables comes first, so that a failure to enlarge them leaves
  // nothing to undo: no entry is ever written beyond their capacity.
  if (listed && EntriesFull(store, mask) && EfiError(StoreGrowRoots(store))) {
    gBS->FreePool(record);
    return EFI_OUT_OF_RESOURCES;
  }

  // Adopting in place leaves record->pages at zero, since nothing was allocated for the table.
  if (firmwareMemory && adoptInPlace) {
    record->table = reinterpret_cast<UINTN>(table);
  } else {
    record->table = store_detail::PagesCopy(firmwareMemory ? EfiACPIMemoryNVS : EfiACPIReclaimMemory, table, length,
                                            &record->pages);
    if (record->table == 0) {
      gBS->FreePool(record);
      return EFI_OUT_OF_RESOURCES;
    }
  }
  record->signature = kStoredTableSignature;
  // The key is taken before the duplicate checks below, so a refused FADT, FACS or DSDT still uses
  // up a key; keys are never handed out twice.
  record->key = store->nextKey++;
  *key = record->key;
  record->version = mask;
  auto* copy = reinterpret_cast<UINT8*>(record->table);

  const bool v1 = (mask & kAcpiVersion1) != 0;
  const bool v2 = (mask & kAcpiVersions2Plus) != 0;
  switch (signature) {
    case acpi::kSigFadt:
      // A duplicate is refused when any version set in the mask already has a FADT; RecordRelease
      // gives back the copy and the record, and nothing in the store has changed yet.
      if ((v1 && store->fadt1 != nullptr) || (v2 && store->fadt2 != nullptr)) {
        store_detail::RecordRelease(record);
        return EFI_ACCESS_DENIED;
      }
      FadtAdd(store, copy, mask);
      break;
    case acpi::kSigFacs:
      if ((v1 && store->facs1 != 0) || (v2 && store->facs2 != 0)) {
        store_detail::RecordRelease(record);
        return EFI_ACCESS_DENIED;
      }
      FacsAdd(store, record->table, mask);
      break;
    case acpi::kSigDsdt:
      if ((v1 && store->dsdt1 != 0) || (v2 && store->dsdt2 != 0)) {
        store_detail::RecordRelease(record);
        return EFI_ACCESS_DENIED;
      }
      DsdtAdd(store, copy, mask);
      break;
    default:
      // Any other table only has its checksum recomputed over its Length.
      ChecksumSet(copy, acpi::kHeaderChecksum, length);
      break;
  }

  // Tables are appended in installation order, which is the order GetAcpiTable enumerates.
  ListAppend(&store->tables, &record->link);
  if (listed) EntriesAppend(store, record->table, mask);
  // Runs after every root-table write: FADT OEM copies, new entries and any growth of the roots.
  StoreChecksumRootsIfChanged(store);
  return EFI_SUCCESS;
}
