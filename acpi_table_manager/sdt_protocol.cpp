// EFI_ACPI_SDT_PROTOCOL (PI 1.8 volume 5 chapter 9): table enumeration, installation
// notifications and the life cycle of table and object handles.
#include "acpi_table_manager/aml/aml_decode.h"
#include "acpi_table_manager/sdt_protocol_handles.h"
#include "acpi_table_manager/table_bytes.h"
#include "acpi_table_manager/table_store.h"
#include "support/frame/driver_frame.h"
#include "support/lib/pool.h"
#include "support/uefi/acpi.h"

namespace {

// AML objects live after a table's 36-byte header. The header is the store's: an object
// handle on its bytes would let SetOption change the Length or the signature (a Length
// byte of 0x0B, for one, decodes as a WordPrefix whose value is the next two bytes).
bool InBody(const StoredTable* record, const void* bytes) {
  return reinterpret_cast<UINTN>(bytes) - record->table >= acpi::kHeaderSize;
}

}  // namespace

SdtHandle* SdtHandleNew(UINT32 signature, UINT8* buffer, UINT64 size, const AmlOpcodeInfo* encoding) {
  auto* h = static_cast<SdtHandle*>(PoolAllocZeroed(sizeof(SdtHandle)));
  if (h == nullptr) return nullptr;
  h->signature = signature;
  h->buffer = buffer;
  h->size = size;
  h->encoding = encoding;
  return h;
}

SdtHandle* SdtTableHandle(EFI_ACPI_HANDLE handle) {
  auto* h = static_cast<SdtHandle*>(handle);
  TableStore* store = gTableStore;
  if (h == nullptr || h->signature != kTableHandleSignature || store == nullptr) return nullptr;
  // The body starts right after the header of an installed table and spans the rest of it.
  const auto body = reinterpret_cast<UINTN>(h->buffer);
  if (body < acpi::kHeaderSize) return nullptr;
  const StoredTable* record = StoreFindByAddress(store, h->buffer - acpi::kHeaderSize);
  if (record == nullptr || record->table != body - acpi::kHeaderSize || h->size != record->size - acpi::kHeaderSize)
    return nullptr;
  return h;
}

SdtHandle* SdtObjectHandle(EFI_ACPI_HANDLE handle) {
  auto* h = static_cast<SdtHandle*>(handle);
  TableStore* store = gTableStore;
  if (h == nullptr || h->signature != kObjectHandleSignature || h->encoding == nullptr || store == nullptr)
    return nullptr;
  const StoredTable* record = StoreFindByAddress(store, h->buffer);
  if (record == nullptr || !InBody(record, h->buffer)) return nullptr;
  const UINTN room = record->table + record->size - reinterpret_cast<UINTN>(h->buffer);
  return h->size != 0 && h->size <= room ? h : nullptr;
}

EFI_STATUS AmlObjectOpen(UINT8* bytes, UINTN room, SdtHandle** handle) {
  AmlObject object{};
  const EFI_STATUS status = AmlObjectDecode(bytes, room, &object);
  if (EfiError(status)) return status;
  SdtHandle* h = SdtHandleNew(kObjectHandleSignature, bytes, object.size, object.row);
  if (h == nullptr) return EFI_OUT_OF_RESOURCES;
  *handle = h;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SdtGetAcpiTable(UINTN index, EFI_ACPI_SDT_HEADER** table, EFI_ACPI_TABLE_VERSION* version,
                                  UINTN* key) {
  TableStore* store = gTableStore;
  if (store == nullptr || table == nullptr || version == nullptr || key == nullptr) return EFI_INVALID_PARAMETER;
  UINTN position = 0;
  for (ListEntry* link = store->tables.next; link != &store->tables; link = link->next, ++position) {
    if (position != index) continue;
    const StoredTable* record = RecordFromLink<StoredTable>(link, offsetof(StoredTable, link));
    *table = reinterpret_cast<EFI_ACPI_SDT_HEADER*>(record->table);
    *version = record->version;
    *key = record->key;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI SdtRegisterNotify(BOOLEAN reg, EFI_ACPI_NOTIFICATION_FN function) {
  TableStore* store = gTableStore;
  if (store == nullptr || function == nullptr) return EFI_INVALID_PARAMETER;
  if (reg) {
    auto* entry = static_cast<TableNotifyEntry*>(PoolAllocZeroed(sizeof(TableNotifyEntry)));
    if (entry == nullptr) return EFI_OUT_OF_RESOURCES;
    entry->signature = kNotifyEntrySignature;
    entry->function = function;
    entry->sequence = ++store->notifySequence;
    ListAppend(&store->notifyList, &entry->link);
    return EFI_SUCCESS;
  }
  for (ListEntry* link = store->notifyList.next; link != &store->notifyList; link = link->next) {
    auto* entry = RecordFromLink<TableNotifyEntry>(link, offsetof(TableNotifyEntry, link));
    if (entry->function != function) continue;
    ListRemove(link);
    entry->signature = 0;
    gBS->FreePool(entry);
    return EFI_SUCCESS;
  }
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI SdtOpenSdt(UINTN key, EFI_ACPI_HANDLE* handle) {
  TableStore* store = gTableStore;
  if (store == nullptr || handle == nullptr) return EFI_INVALID_PARAMETER;
  const StoredTable* record = StoreFindByKey(store, key);
  if (record == nullptr) return EFI_NOT_FOUND;
  SdtHandle* h = SdtHandleNew(kTableHandleSignature, reinterpret_cast<UINT8*>(record->table) + acpi::kHeaderSize,
                              record->size - acpi::kHeaderSize, nullptr);
  if (h == nullptr) return EFI_OUT_OF_RESOURCES;
  *handle = h;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SdtOpen(VOID* buffer, EFI_ACPI_HANDLE* handle) {
  TableStore* store = gTableStore;
  if (store == nullptr || buffer == nullptr || handle == nullptr) return EFI_INVALID_PARAMETER;
  const StoredTable* record = StoreFindByAddress(store, buffer);
  if (record == nullptr || !InBody(record, buffer)) return EFI_INVALID_PARAMETER;
  auto* bytes = static_cast<UINT8*>(buffer);
  const UINTN room = record->table + record->size - reinterpret_cast<UINTN>(bytes);
  SdtHandle* h = nullptr;
  const EFI_STATUS status = AmlObjectOpen(bytes, room, &h);
  if (EfiError(status)) return status;
  *handle = h;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SdtClose(EFI_ACPI_HANDLE handle) {
  auto* h = static_cast<SdtHandle*>(handle);
  if (h == nullptr || (h->signature != kTableHandleSignature && h->signature != kObjectHandleSignature))
    return EFI_INVALID_PARAMETER;
  if (h->modified) {
    TableStore* store = gTableStore;
    const StoredTable* record = store == nullptr ? nullptr : StoreFindByAddress(store, h->buffer);
    if (record == nullptr) return EFI_INVALID_PARAMETER;  // the table is gone; the handle stays open
    // The recorded size bounds the sum even if the header's Length was overwritten. A FACS
    // has no checksum: its byte 9 belongs to the hardware signature and stays as it is.
    auto* table = reinterpret_cast<UINT8*>(record->table);
    const UINT32 length = table_bytes::Read32(table, acpi::kHeaderLength);
    if (table_bytes::Read32(table, acpi::kHeaderSignature) != acpi::kSigFacs)
      table_bytes::ChecksumSet(table, acpi::kHeaderChecksum, length <= record->size ? length : record->size);
  }
  h->signature = 0;
  gBS->FreePool(h);
  return EFI_SUCCESS;
}
