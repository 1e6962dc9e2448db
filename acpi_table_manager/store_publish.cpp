// Root-table checksums and the publication of the RSDPs in the configuration table.
#include "acpi_table_manager/table_bytes.h"
#include "acpi_table_manager/table_store.h"
#include "support/frame/driver_frame.h"
#include "support/uefi/acpi.h"

using namespace table_bytes;

namespace {

void RootTablesChecksum(TableStore* store) {
  UINT8* const tables[] = {store->rsdt1, store->rsdt2, store->xsdt};
  for (UINT8* table : tables) ChecksumSet(table, acpi::kHeaderChecksum, Read32(table, acpi::kHeaderLength));
  store->rootsDirty = kFalse;
}

void RsdpChecksum(TableStore* store) {
  ChecksumSet(store->rsdp1, acpi::kRsdpChecksum, acpi::kRsdpSize1);
  ChecksumSet(store->rsdp2, acpi::kRsdpChecksum, acpi::kRsdpSize1);
  ChecksumSet(store->rsdp2, acpi::kRsdpExtendedChecksum, acpi::kRsdpSize2);
}

// Writes a 32-bit root entry, marking the roots changed only when the value differs.
void EntryWrite32(TableStore* store, UINT8* table, UINT64 index, UINT32 value) {
  const UINTN offset = acpi::kHeaderSize + acpi::kRsdtEntrySize * index;
  if (Read32(table, offset) == value) return;
  Write32(table, offset, value);
  store->rootsDirty = kTrue;
}

void EntryWrite64(TableStore* store, UINT8* table, UINT64 index, UINT64 value) {
  const UINTN offset = acpi::kHeaderSize + acpi::kXsdtEntrySize * index;
  if (Read64(table, offset) == value) return;
  Write64(table, offset, value);
  store->rootsDirty = kTrue;
}

}  // namespace

void StoreChecksumRoots(TableStore* store) {
  RsdpChecksum(store);
  RootTablesChecksum(store);
}

void StoreChecksumRootsIfChanged(TableStore* store) {
  // The RSDPs are 56 bytes: cheaper to sum than to track.
  RsdpChecksum(store);
  if (store->rootsDirty) RootTablesChecksum(store);
}

EFI_STATUS StorePublish(TableStore* store, UINT32 mask) {
  const auto fadt1 = static_cast<UINT32>(reinterpret_cast<UINTN>(store->fadt1));
  const auto fadt2 = reinterpret_cast<UINTN>(store->fadt2);
  if ((mask & kAcpiVersion1) != 0) {
    EntryWrite32(store, store->rsdt1, 0, fadt1);
    EntryWrite32(store, store->rsdt2, 0, static_cast<UINT32>(fadt2));
  }
  if ((mask & kAcpiVersions2Plus) != 0) EntryWrite64(store, store->xsdt, 0, fadt2);
  StoreChecksumRootsIfChanged(store);

  // The two installations are bracketed at TPL_NOTIFY so that no notification sees
  // one RSDP published without the other.
  const EFI_TPL old = gBS->RaiseTPL(TPL_NOTIFY);
  EFI_STATUS result = EFI_SUCCESS;
  if ((mask & kAcpiVersion1) != 0 && EfiError(gBS->InstallConfigurationTable(&kAcpi10TableGuid, store->rsdp1))) {
    gBS->RestoreTPL(old);
    return EFI_ABORTED;
  }
  if ((mask & kAcpiVersions2Plus) != 0 && EfiError(gBS->InstallConfigurationTable(&kAcpi20TableGuid, store->rsdp2)))
    result = EFI_ABORTED;
  gBS->RestoreTPL(old);
  return result;
}
