/*
 * Finds the ACPI root table (XSDT or RSDT) through the RSDP in the UEFI configuration table,
 * searches its entry list for a table of a given signature, and rewrites a table's checksum. Both
 * finders depend on the table protocol. AcpiRootTableFind fetches it through the shared cache.
 * AcpiRootTableFindKept only reads what an earlier fetch left in that cache, so it returns a table
 * only after such a fetch.
 */
#include "platform_services/acpi_root_tables.h"

#include "support/frame/driver_frame.h"
#include "support/lib/lookup.h"
#include "support/lib/mem.h"
#include "support/uefi/acpi.h"
#include "support/uefi/guids.h"

namespace {

// The interface stays null until a fetch fills it, and AcpiRootTablesForget clears it again.
ProtocolCache gAcpiTableCache{&kAcpiTableProtocolGuid, nullptr};

// Copies the bytes instead of dereferencing, so a field at any alignment can be read.
UINT32 Read32(const UINT8* p) {
  UINT32 v;
  MemMove(&v, p, 4);
  return v;
}

UINT64 Read64(const UINT8* p) {
  UINT64 v;
  MemMove(&v, p, 8);
  return v;
}

}  // namespace

EFI_ACPI_TABLE_PROTOCOL* PlatformAcpiTableProtocol() {
  return ProtocolCacheGetAs<EFI_ACPI_TABLE_PROTOCOL>(gAcpiTableCache);
}

void AcpiRootTablesForget() { gAcpiTableCache.interface = nullptr; }

namespace {

const UINT8* RootTableOfRsdp() {
  void* rsdp = nullptr;
  // Null comes back only when both the ACPI 2.0 and the 1.0 lookups fail; the 2.0 entry is tried
  // first.
  if (EfiError(ConfigTableFind(kAcpi20TableGuid, &rsdp)) && EfiError(ConfigTableFind(kAcpi10TableGuid, &rsdp)))
    return nullptr;
  if (rsdp == nullptr) return nullptr;
  const auto* r = static_cast<const UINT8*>(rsdp);
  // Revision 2 or more carries the 64-bit XSDT address, and a zero there falls back to the 32-bit
  // RSDT.
  if (r[acpi::kRsdpRevision] >= 2) {
    const UINT64 xsdt = Read64(r + acpi::kRsdpXsdtAddress);
    if (xsdt != 0) return reinterpret_cast<const UINT8*>(static_cast<UINTN>(xsdt));
  }
  const UINT32 rsdt = Read32(r + acpi::kRsdpRsdtAddress);
  if (rsdt != 0) return reinterpret_cast<const UINT8*>(static_cast<UINTN>(rsdt));
  return nullptr;
}

}  // namespace

const UINT8* AcpiRootTableFind() { return PlatformAcpiTableProtocol() == nullptr ? nullptr : RootTableOfRsdp(); }

const UINT8* AcpiRootTableFindKept() { return gAcpiTableCache.interface == nullptr ? nullptr : RootTableOfRsdp(); }

UINT32 AcpiTableLength(const UINT8* table) { return Read32(table + acpi::kHeaderLength); }

UINT8* AcpiRootTableSearch(const UINT8* root, UINT32 signature) {
  if (root == nullptr) return nullptr;
  const UINT32 length = AcpiTableLength(root);
  if (length < acpi::kHeaderSize) return nullptr;
  const bool xsdt = Read32(root + acpi::kHeaderSignature) == acpi::kSigXsdt;
  const UINTN entrySize = xsdt ? acpi::kXsdtEntrySize : acpi::kRsdtEntrySize;
  // Bytes short of a whole entry are ignored: 10 bytes after the header give 2 RSDT entries, and
  // the last 2 bytes are not read.
  const UINTN count = (length - acpi::kHeaderSize) / entrySize;
  for (UINTN i = 0; i < count; ++i) {
    const UINT8* entry = root + acpi::kHeaderSize + i * entrySize;
    const UINT64 address = xsdt ? Read64(entry) : Read32(entry);
    if (address == 0) continue;
    auto* table = reinterpret_cast<UINT8*>(static_cast<UINTN>(address));
    if (Read32(table + acpi::kHeaderSignature) == signature) return table;
  }
  return nullptr;
}

void AcpiTableChecksumSet(UINT8* table) {
  const UINT32 length = AcpiTableLength(table);
  // Zeroed before summing so the old checksum is not counted; the stored byte is the negated sum,
  // so a sum of 0x37 gives 0xC9.
  table[acpi::kHeaderChecksum] = 0;
  UINT8 sum = 0;
  for (UINT32 i = 0; i < length; ++i) sum = static_cast<UINT8>(sum + table[i]);
  table[acpi::kHeaderChecksum] = static_cast<UINT8>(0 - sum);
}
