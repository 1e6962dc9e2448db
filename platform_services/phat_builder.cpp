/*
 * Builds the health table from a version record followed by the health records, installs it
 * through the ACPI table protocol with OEM fields copied from the root table, then removes stale
 * hardware-error records and runs the error pass against the installed table. The ready-to-boot
 * handler runs one build and joins the refresh group, whose handler builds again. Every install
 * first uninstalls the table recorded in gInstalled, so each run replaces the one before.
 * PhatForget clears that record and the refresh event handle.
 */
#include "platform_services/phat_builder.h"

#include "platform_services/acpi_root_tables.h"
#include "platform_services/hw_error_records.h"
#include "platform_services/le_bytes.h"
#include "platform_services/phat_layout.h"
#include "platform_services/phat_sources.h"
#include "support/frame/driver_frame.h"
#include "support/lib/mem.h"
#include "support/lib/pool.h"
#include "support/lib/startup_ledger.h"

namespace {

// Key and flag of the last successful install; PhatInstall uninstalls by this key before
// installing again.
PhatInstallState gInstalled{0, false};
EFI_EVENT gRefreshEvent = nullptr;

// The version record: header and the HOB elements followed by the adapter elements,
// or the bare header when they do not fit the 16-bit record length.
EFI_STATUS VersionRecord(PoolBytes* out) {
  PoolBytes elements{nullptr, 0};
  EFI_STATUS status = PhatHobVersionElements(&elements);
  if (!EfiError(status)) status = PhatAdapterVersionElements(&elements);
  if (EfiError(status)) {
    PoolBytesFree(&elements);
    return status;
  }
  // Elements are all kept or all dropped: 2340 elements give 12 + 65520 = 65532 and fit, while
  // 2341 give 65560 and leave only the header, whose count then comes out as 0.
  const UINTN length = kPhatVersionHeaderSize + elements.size <= 0xFFFF ? kPhatVersionHeaderSize + elements.size
                                                                        : kPhatVersionHeaderSize;
  UINT8 header[kPhatVersionHeaderSize] = {};
  LeStore16(header + kPhatRecordType, kPhatVersionRecordType);
  LeStore16(header + kPhatRecordLength, static_cast<UINT16>(length));
  header[kPhatRecordRevision] = 1;
  // Derived from the chosen length, so the count always matches the elements actually appended.
  LeStore32(header + kPhatVersionCount,
            static_cast<UINT32>((length - kPhatVersionHeaderSize) / kPhatVersionElementSize));
  status = PoolBytesAppend(out, header, sizeof(header));
  if (!EfiError(status) && length > kPhatVersionHeaderSize) status = PoolBytesAppend(out, elements.data, elements.size);
  PoolBytesFree(&elements);
  return status;
}

}  // namespace

const PhatInstallState& PhatInstalled() { return gInstalled; }

void PhatForget() {
  gInstalled = PhatInstallState{0, false};
  gRefreshEvent = nullptr;
}

EFI_STATUS PhatInstall(const UINT8* records, UINTN size) {
  EFI_ACPI_TABLE_PROTOCOL* protocol = PlatformAcpiTableProtocol();
  const UINT8* root = AcpiRootTableFind();
  if (protocol == nullptr || root == nullptr) return EFI_NOT_READY;
  // Keeps header plus records within the 32-bit length field of the table header.
  if (size > 0xFFFFFFFF - acpi::kHeaderSize) return EFI_BAD_BUFFER_SIZE;
  if (gInstalled.installed) {
    // A failed uninstall returns before anything is built, so the old table and its key stay in
    // place.
    const EFI_STATUS status = protocol->UninstallAcpiTable(protocol, gInstalled.tableKey);
    if (EfiError(status)) return status;
    gInstalled.installed = false;
  }
  const UINTN length = acpi::kHeaderSize + size;
  auto* table = static_cast<UINT8*>(PoolAllocZeroed(length));
  if (table == nullptr) return EFI_OUT_OF_RESOURCES;
  LeStore32(table + acpi::kHeaderSignature, kSigPhat);
  LeStore32(table + acpi::kHeaderLength, static_cast<UINT32>(length));
  table[acpi::kHeaderRevision] = kPhatRevision;
  // OEM ID (6 bytes) and OEM table ID (8 bytes) are taken from the root table.
  MemMove(table + acpi::kHeaderOemId, root + acpi::kHeaderOemId, 6);
  MemMove(table + acpi::kHeaderOemTableId, root + acpi::kHeaderOemTableId, 8);
  LeStore32(table + acpi::kHeaderOemRevision, kPhatOemRevision);
  LeStore32(table + acpi::kHeaderCreatorId, kPhatCreatorId);
  LeStore32(table + acpi::kHeaderCreatorRevision, kPhatCreatorRevision);
  if (size != 0) MemMove(table + acpi::kHeaderSize, records, size);
  // Runs after every byte is written, since the checksum covers the whole table.
  AcpiTableChecksumSet(table);
  UINTN key = 0;
  const EFI_STATUS status = protocol->InstallAcpiTable(protocol, table, length, &key);
  // Only a successful install records a key; if the uninstall succeeded but this install fails,
  // installed stays false and nothing is uninstalled next time.
  if (!EfiError(status)) gInstalled = PhatInstallState{key, true};
  gBS->FreePool(table);  // the store keeps its own copy
  return status;
}

void PhatBuild() {
  PoolBytes records{nullptr, 0};
  // Each failure frees the partial buffer and returns with nothing installed.
  if (EfiError(VersionRecord(&records))) {
    PoolBytesFree(&records);
    return;
  }
  if (EfiError(PhatHealthPass(&records))) {
    PoolBytesFree(&records);
    return;
  }
  const EFI_STATUS installed = PhatInstall(records.data, records.size);
  PoolBytesFree(&records);
  if (EfiError(installed)) return;
  // Stale records go before the current ones are written; the pass's outcome is not
  // reported further (an event handler never stops the boot).
  if (EfiError(HwErrStaleRecordsRemove())) return;
  (void)HwErrPass(AcpiRootTableSearch(AcpiRootTableFind(), kSigPhat), HwErrPassKind::kReadyToBoot);
}

void EFIAPI PhatReadyToBootHandler(EFI_EVENT event, void*) {
  LedgerEventClose(event);  // status not examined
  PhatBuild();
  (void)gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, PhatRefreshHandler, nullptr, &kPhatRefreshEventGroup,
                           &gRefreshEvent);  // without the event there is no refresh
}

// Each signal rebuilds from current sources and replaces the installed table through PhatInstall.
void EFIAPI PhatRefreshHandler(EFI_EVENT, void*) { PhatBuild(); }
