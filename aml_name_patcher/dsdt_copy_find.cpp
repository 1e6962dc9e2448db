#include "aml_name_patcher/dsdt_copy_find.h"

#include "aml_name_patcher/acpi_protocols.h"
#include "support/lib/pool.h"
#include "support/uefi/acpi.h"

EFI_STATUS DsdtCopyFind(EFI_ACPI_SDT_HEADER** copy, UINTN* tableKey) {
  if (copy == nullptr || tableKey == nullptr) return EFI_INVALID_PARAMETER;
  *copy = nullptr;
  if (gAcpiSdtProtocol == nullptr) AcpiProtocolsLocate();
  if (gAcpiSdtProtocol == nullptr) return EFI_NOT_READY;

  for (UINTN index = 0;; ++index) {
    EFI_ACPI_SDT_HEADER* table = nullptr;
    EFI_ACPI_TABLE_VERSION version = 0;
    UINTN key = 0;
    const EFI_STATUS status = gAcpiSdtProtocol->GetAcpiTable(index, &table, &version, &key);
    // EFI_NOT_FOUND marks the end of the list; any other failure ends the walk as well,
    // since the next index cannot be expected to succeed either.
    if (EfiError(status)) return status;
    if (table == nullptr || table->Signature != acpi::kSigDsdt) continue;
    // The store hands out whole tables; a Length that does not cover the header is not
    // a DSDT that can be patched and copied.
    if (table->Length < acpi::kHeaderSize) return EFI_NOT_FOUND;
    *copy = static_cast<EFI_ACPI_SDT_HEADER*>(PoolDuplicate(table->Length, table));
    if (*copy == nullptr) return EFI_OUT_OF_RESOURCES;
    *tableKey = key;
    return status;
  }
}
