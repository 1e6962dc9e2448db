// Adoption of the tables an earlier boot phase built and handed over in a HOB. Every
// address followed (the RSDP, the root table, each entry, the FADT's FACS and DSDT
// links) comes from outside: each range is checked against the memory map before a byte
// of it is read, and each length against what was read before it is used. What real
// boards hand over is taken as it is: tables in any allocated memory, FADT links that
// disagree (the 32-bit field wins), a FACS anywhere, root tables with a partial entry.
#include "acpi_table_manager/memory_map.h"
#include "acpi_table_manager/table_bytes.h"
#include "acpi_table_manager/table_store.h"
#include "support/lib/lookup.h"
#include "support/uefi/acpi.h"
#include "support/uefi/acpi_table_hob.h"

using namespace table_bytes;

namespace {

// Memory a handed-over table may be read from: any range the map describes as allocated.
// Free memory belongs to nobody and may be reused under the table at any time.
bool AllocatedMemory(UINT32 type) { return type != EfiConventionalMemory; }

// Where a FACS may stay after boot services end: memory the operating system keeps and
// does not reclaim. A FACS anywhere else is copied into ACPI NVS memory.
bool FirmwareMemory(UINT32 type) { return type == EfiACPIMemoryNVS || type == EfiReservedMemoryType; }

class Importer {
 public:
  Importer(TableStore* store, const MemoryMapView& map) : store_(store), map_(map) {}

  EFI_STATUS Run(UINT64 rsdp) {
    UINT64 root = 0;
    UINTN entrySize = 0;
    EFI_STATUS s = RootFind(rsdp, &root, &entrySize);
    if (EfiError(s)) return s;

    const auto* rootBytes = reinterpret_cast<const UINT8*>(root);
    const UINT32 length = Read32(rootBytes, acpi::kHeaderLength);
    // Whole entries only: a partial trailing entry is not an address.
    const UINT64 count = (length - acpi::kHeaderSize) / entrySize;
    for (UINT64 i = 0; i < count; ++i) {
      const UINTN offset = acpi::kHeaderSize + i * entrySize;
      const UINT64 address = entrySize == 8 ? Read64(rootBytes, offset) : Read32(rootBytes, offset);
      s = Add(address, 0);
      if (EfiError(s)) return s;
      const auto* table = reinterpret_cast<const UINT8*>(address);
      if (Read32(table, acpi::kHeaderSignature) != acpi::kSigFadt) continue;

      // Links read from the handed-over FADT (the stored copy now carries the store's).
      const UINT32 fadtLength = Read32(table, acpi::kHeaderLength);
      const UINT64 facs = FadtLink(table, fadtLength, acpi::kFadtFirmwareCtrl, acpi::kFadtXFirmwareCtrl);
      const UINT64 dsdt = FadtLink(table, fadtLength, acpi::kFadtDsdt, acpi::kFadtXDsdt);
      if (facs != 0 && EfiError(s = Add(facs, acpi::kSigFacs))) return s;
      if (dsdt != 0 && EfiError(s = Add(dsdt, acpi::kSigDsdt))) return s;
    }
    return EFI_SUCCESS;
  }

 private:
  bool Readable(UINT64 address, UINT64 length) const {
    return address != 0 && MemoryMapCovers(map_, address, length, AllocatedMemory);
  }

  // Validates the RSDP and its root table; the XSDT when the RSDP has one, else the RSDT.
  EFI_STATUS RootFind(UINT64 rsdp, UINT64* root, UINTN* entrySize) const {
    if (!Readable(rsdp, acpi::kRsdpSize1)) return EFI_ABORTED;
    const auto* r = reinterpret_cast<const UINT8*>(rsdp);
    if (Read64(r, acpi::kRsdpSignature) != acpi::kSigRsdp || Sum8(r, acpi::kRsdpSize1) != 0) return EFI_ABORTED;

    UINT64 address = Read32(r, acpi::kRsdpRsdtAddress);
    UINT32 signature = acpi::kSigRsdt;
    *entrySize = acpi::kRsdtEntrySize;
    if (r[acpi::kRsdpRevision] >= 2) {
      if (!Readable(rsdp, acpi::kRsdpSize2)) return EFI_ABORTED;
      const UINT32 length = Read32(r, acpi::kRsdpLength);
      if (length < acpi::kRsdpSize2 || !Readable(rsdp, length) || Sum8(r, length) != 0) return EFI_ABORTED;
      if (const UINT64 xsdt = Read64(r, acpi::kRsdpXsdtAddress); xsdt != 0) {
        address = xsdt;
        signature = acpi::kSigXsdt;
        *entrySize = acpi::kXsdtEntrySize;
      }
    }

    if (!Readable(address, acpi::kHeaderSize)) return EFI_ABORTED;
    const auto* t = reinterpret_cast<const UINT8*>(address);
    const UINT32 length = Read32(t, acpi::kHeaderLength);
    if (Read32(t, acpi::kHeaderSignature) != signature || length <= acpi::kHeaderSize) return EFI_ABORTED;
    if (!Readable(address, length) || Sum8(t, length) != 0) return EFI_ABORTED;
    *root = address;
    return EFI_SUCCESS;
  }

  // A link of the FADT, read only where its Length has the field: the 32-bit field, or
  // the 64-bit one when the 32-bit field is 0. When both are set and differ the 32-bit
  // field is followed, as the operating system's loader of the hand-over does.
  static UINT64 FadtLink(const UINT8* fadt, UINT32 length, UINTN offset32, UINTN offset64) {
    const UINT64 narrow = length >= offset32 + 4 ? Read32(fadt, offset32) : 0;
    if (narrow != 0) return narrow;
    return length >= offset64 + 8 ? Read64(fadt, offset64) : 0;
  }

  // Checks the table at `address` (of signature `expected` unless 0) and adds it.
  EFI_STATUS Add(UINT64 address, UINT32 expected) {
    // A FACS has no 36-byte header: its signature and Length lead its 64 bytes.
    const UINT64 head = expected == acpi::kSigFacs ? acpi::kFacsMinSize : acpi::kHeaderSize;
    if (!Readable(address, head)) return EFI_ABORTED;
    const auto* t = reinterpret_cast<const UINT8*>(address);
    const UINT32 signature = Read32(t, acpi::kHeaderSignature);
    const UINT32 length = Read32(t, acpi::kHeaderLength);
    if (expected != 0 && signature != expected) return EFI_ABORTED;
    if (length < acpi::kHeaderSize || !Readable(address, length)) return EFI_ABORTED;

    // A FACS (or UEFI table) stays where the earlier phase put it, aligned or not, below
    // 4 GiB or above: the earlier phase and the waking code know it by that address. Only
    // one in memory that does not outlive boot services is copied.
    const UINT64 kept = length > acpi::kFacsMinSize ? length : acpi::kFacsMinSize;
    const bool adopt = (signature == acpi::kSigFacs || signature == acpi::kSigUefi) &&
                       MemoryMapCovers(map_, address, kept, FirmwareMemory);
    UINTN key = 0;
    return StoreAddTable(store_, t, kAcpiVersionsAll, adopt ? kTrue : kFalse, &key);
  }

  TableStore* store_;
  const MemoryMapView& map_;
};

// The RSDP address the hand-over HOB names, or EFI_NOT_FOUND when it is absent or malformed.
EFI_STATUS HobRsdp(UINT64* rsdp) {
  const auto* hob = static_cast<const UINT8*>(HobFindGuid(kAcpiTableHobGuid));
  if (hob == nullptr) return EFI_NOT_FOUND;
  const UINT16 hobLength = Read16(hob, 2);
  if (hobLength < kHobGuidPayloadOffset + kAcpiTableHobPayloadSize) return EFI_NOT_FOUND;
  const UINTN payloadSize = hobLength - kHobGuidPayloadOffset;
  const UINT8* payload = hob + kHobGuidPayloadOffset;
  const UINT16 length = Read16(payload, kAcpiTableHobLengthOffset);
  if (payload[kAcpiTableHobRevisionOffset] != kAcpiTableHobRevision || length < kAcpiTableHobPayloadSize ||
      length > payloadSize)
    return EFI_NOT_FOUND;
  *rsdp = Read64(payload, kAcpiTableHobRsdpOffset);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS StoreImportEarlyTables(TableStore* store) {
  UINT64 rsdp = 0;
  EFI_STATUS status = HobRsdp(&rsdp);
  if (EfiError(status)) return status;

  MemoryMapView map{};
  status = MemoryMapTake(&map);
  if (EfiError(status)) return status;
  const UINTN firstKey = store->nextKey;
  status = Importer(store, map).Run(rsdp);
  MemoryMapRelease(&map);

  if (EfiError(status)) {
    // Nothing of a failed import stays: remove what it added, each table by its key
    // and with its own mask.
    for (ListEntry* link = store->tables.next; link != &store->tables;) {
      StoredTable* record = RecordFromLink<StoredTable>(link, offsetof(StoredTable, link));
      link = link->next;
      if (record->key >= firstKey) StoreRemoveTable(store, record->version, record->key);
    }
    return status;
  }
  return StorePublish(store, kAcpiVersionsAll);
}
