// The ACPI table store: the root structures the operating system finds (an ACPI 1.0b
// RSDP with its RSDT, an ACPI 2.0+ RSDP with a second RSDT and the XSDT), one private
// copy of every installed table in ACPI memory below 4 GiB, the FADT's links to the FACS
// and the DSDT, and the two protocols served from the same instance.
//
// Layouts follow ACPI 6.5 chapter 5.2; the protocols are EFI_ACPI_TABLE_PROTOCOL (UEFI
// 2.10 section 20.2) and EFI_ACPI_SDT_PROTOCOL (PI 1.8 volume 5 chapter 9).
#pragma once

#include "acpi_table_manager/aml/aml_opcode_table.h"
#include "acpi_table_manager/list.h"
#include "support/uefi/acpi_table_protocol.h"
#include "support/uefi/uefi.h"

// Record signatures, checked before a record handed to or received from a caller is
// trusted.
inline constexpr UINT64 kTableStoreSignature = 0x45415453;    // "STAE"
inline constexpr UINT32 kStoredTableSignature = 0x4C544145;   // "EATL"
inline constexpr UINT32 kNotifyEntrySignature = 0x4C4E4145;   // "EANL"
inline constexpr UINT32 kTableHandleSignature = 0x48524145;   // "EARH": a whole table
inline constexpr UINT32 kObjectHandleSignature = 0x53484145;  // "EAHS": one AML object

// Version masks (EFI_ACPI_TABLE_VERSION): 0x02 names the ACPI 1.0b root set, 0x3C the
// ACPI 2.0+ set. Every table the store holds is registered with kAcpiVersionsAll.
inline constexpr UINT32 kAcpiVersionNone = 0x01;
inline constexpr UINT32 kAcpiVersion1 = 0x02;
inline constexpr UINT32 kAcpiVersions2Plus = 0x3C;
inline constexpr UINT32 kAcpiVersionsAll = 0x3E;

// The root tables grow by this many entries whenever they are full.
inline constexpr UINT64 kRootGrowStep = 220;

// One installed table, in installation order.
struct StoredTable {
  UINT32 signature;  // kStoredTableSignature
  ListEntry link;
  UINT32 version;              // the root sets the table still belongs to
  EFI_PHYSICAL_ADDRESS table;  // the store's copy (or a FACS adopted in place)
  UINT64 size;                 // the table's Length when installed
  UINTN key;
  UINTN pages;  // pages the store allocated for the copy; 0 for a table adopted in place
};

// One RegisterNotify registration.
struct TableNotifyEntry {
  UINT32 signature;  // kNotifyEntrySignature
  ListEntry link;
  EFI_ACPI_NOTIFICATION_FN function;
  UINT64 sequence;  // registration number, increasing along the list
};

// The record behind an EFI_ACPI_HANDLE. Handles point into the stored copies and stay
// valid only while their table is installed; they belong to the caller until Close.
struct SdtHandle {
  UINT32 signature;               // kTableHandleSignature or kObjectHandleSignature
  UINT8* buffer;                  // table: the first byte after the header; object: its first opcode byte
  UINT64 size;                    // table: Length - 36; object: its full encoded size
  const AmlOpcodeInfo* encoding;  // object: the row of its opcode; table: null
  UINT8 modified;                 // the AML was changed: Close repairs the checksum
};

struct TableStore {
  UINT64 signature;  // kTableStoreSignature
  UINT8* rsdp1;      // 20 bytes, revision 0
  UINT8* rsdp2;      // 36 bytes, revision 2, right after rsdp1
  UINT8* rsdt1;      // listed by rsdp1
  UINT8* rsdt2;      // listed by rsdp2
  UINT8* xsdt;       // listed by rsdp2
  UINT8* fadt1;      // the FADT per root set (the same copy for both); null when none
  UINT8* fadt2;
  UINT64 facs1, facs2;  // FACS per root set; 0 when none
  UINT64 dsdt1, dsdt2;  // DSDT per root set; 0 when none
  ListEntry tables;     // StoredTable records in installation order
  UINT64 entries1;      // entries used in rsdt1, entry 0 (the FADT's) included
  UINT64 entries2;      // entries used in rsdt2 and the XSDT
  UINTN nextKey;
  EFI_ACPI_TABLE_PROTOCOL acpiTable;  // installed as EFI_ACPI_TABLE_PROTOCOL
  EFI_ACPI_SDT_PROTOCOL sdt;          // installed as EFI_ACPI_SDT_PROTOCOL
  ListEntry notifyList;               // TableNotifyEntry records in registration order

  UINT64 notifySequence;  // number given to the latest registration
  UINT64 maxEntries;      // capacity of each root table (grows by kRootGrowStep)
  BOOLEAN rootsDirty;     // a root table changed since its checksum was last computed
};

// The image's single instance, used by the SDT functions (they receive no instance).
extern TableStore* gTableStore;

// Initialises a zeroed instance whose signature is set: empty lists, both protocols,
// the RSDP page and the root tables with their headers and checksums. On failure
// everything allocated here is released again.
EFI_STATUS StoreInit(TableStore* store);

// Copies `table` (or, with adoptInPlace, keeps a FACS or UEFI table where it is) into
// the store for the root sets in `mask`, links it, gives it the next key (written to
// *key as soon as it is assigned) and recomputes the affected checksums.
EFI_STATUS StoreAddTable(TableStore* store, const void* table, UINT32 mask, BOOLEAN adoptInPlace, UINTN* key);

// Drops the table with `key` from the root sets in `mask`; a table left in no set is
// released. EFI_NOT_FOUND for an unknown key.
EFI_STATUS StoreRemoveTable(TableStore* store, UINT32 mask, UINTN key);

// Writes the FADT entries, refreshes the checksums and (re)installs the RSDPs of the
// root sets in `mask` in the configuration table.
EFI_STATUS StorePublish(TableStore* store, UINT32 mask);

// Recomputes the checksums of both RSDPs and of every root table.
void StoreChecksumRoots(TableStore* store);
// Like StoreChecksumRoots, but sums the root tables only when one of them changed since.
void StoreChecksumRootsIfChanged(TableStore* store);

// Moves the root tables into a block with kRootGrowStep more entries each.
EFI_STATUS StoreGrowRoots(TableStore* store);

// Adopts the tables an earlier boot phase handed over in the ACPI table HOB.
EFI_STATUS StoreImportEarlyTables(TableStore* store);

// Lookups in the table list.
StoredTable* StoreFindByKey(TableStore* store, UINTN key);
// The table whose copy holds `address`, or null.
StoredTable* StoreFindByAddress(TableStore* store, const void* address);

// The protocol functions (installed through store->acpiTable and store->sdt).
EFI_STATUS EFIAPI InstallAcpiTable(EFI_ACPI_TABLE_PROTOCOL* self, const VOID* buffer, UINTN size, UINTN* key);
EFI_STATUS EFIAPI UninstallAcpiTable(EFI_ACPI_TABLE_PROTOCOL* self, UINTN key);
EFI_STATUS EFIAPI SdtGetAcpiTable(UINTN index, EFI_ACPI_SDT_HEADER** table, EFI_ACPI_TABLE_VERSION* version,
                                  UINTN* key);
EFI_STATUS EFIAPI SdtRegisterNotify(BOOLEAN reg, EFI_ACPI_NOTIFICATION_FN function);
EFI_STATUS EFIAPI SdtOpen(VOID* buffer, EFI_ACPI_HANDLE* handle);
EFI_STATUS EFIAPI SdtOpenSdt(UINTN key, EFI_ACPI_HANDLE* handle);
EFI_STATUS EFIAPI SdtClose(EFI_ACPI_HANDLE handle);
EFI_STATUS EFIAPI SdtGetChild(EFI_ACPI_HANDLE parent, EFI_ACPI_HANDLE* handle);
EFI_STATUS EFIAPI SdtGetOption(EFI_ACPI_HANDLE handle, UINTN index, EFI_ACPI_DATA_TYPE* type, const VOID** data,
                               UINTN* size);
EFI_STATUS EFIAPI SdtSetOption(EFI_ACPI_HANDLE handle, UINTN index, const VOID* data, UINTN size);
EFI_STATUS EFIAPI SdtFindPath(EFI_ACPI_HANDLE start, VOID* path, EFI_ACPI_HANDLE* handle);

// Opens an object handle on the AML object at `bytes`, which may use `room` bytes.
EFI_STATUS AmlObjectOpen(UINT8* bytes, UINTN room, SdtHandle** handle);

// Releases an instance and everything it holds, and withdraws its RSDPs from the
// configuration table. A firmware image never calls it (its instance lives until the
// operating system takes over); hosts that create instances repeatedly do.
void StoreRelease(TableStore* store);

// Internal helpers shared by the store's sources.
namespace store_detail {
// Allocates pages of `type` below 4 GiB and clears them; 0 on failure.
EFI_PHYSICAL_ADDRESS PagesAllocate(EFI_MEMORY_TYPE type, UINTN pages);
// Allocates pages of `type` below 4 GiB holding a copy of `length` bytes of `source`,
// the rest of the last page cleared; 0 on failure.
EFI_PHYSICAL_ADDRESS PagesCopy(EFI_MEMORY_TYPE type, const void* source, UINTN length, UINTN* pages);
// Pages of the root-table block for `entries` entries per table.
UINTN RootBlockPages(UINT64 entries);
// Places rsdt1, rsdt2 and the XSDT in a block sized for `entries` entries.
void RootBlockLayout(TableStore* store, UINT8* block, UINT64 entries);
// Releases a table's storage and record (the record must be unlinked).
void RecordRelease(StoredTable* record);
}  // namespace store_detail
