#include "acpi_table_manager/startup.h"

#include "acpi_table_manager/table_store.h"
#include "support/frame/driver_frame.h"
#include "support/lib/pool.h"

// Creates the store, adopts the tables of the earlier phase and installs both
// protocols on one new handle. A store that cannot be set up fails the image with
// EFI_LOAD_ERROR and installs nothing; a failed import does not fail it.
EFI_STATUS AcpiTableManagerStart(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  auto* store = static_cast<TableStore*>(PoolAllocZeroed(sizeof(TableStore)));
  if (store == nullptr) return EFI_LOAD_ERROR;
  store->signature = kTableStoreSignature;
  if (EfiError(StoreInit(store))) {
    gBS->FreePool(store);
    return EFI_LOAD_ERROR;
  }
  (void)StoreImportEarlyTables(store);  // a missing or malformed hand-over leaves the store empty

  gTableStore = store;
  EFI_HANDLE handle = nullptr;
  return gBS->InstallMultipleProtocolInterfaces(&handle, &kAcpiTableProtocolGuid, &store->acpiTable,
                                                &kAcpiSdtProtocolGuid, &store->sdt, nullptr);
}
