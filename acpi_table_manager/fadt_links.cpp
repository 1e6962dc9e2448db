/*
 * Writes the FADT's links to the FACS and the DSDT. Every write goes through Holds, so a field
 * that would end past the FADT's own Length is skipped rather than written.
 */
#include "acpi_table_manager/fadt_links.h"

#include "acpi_table_manager/table_bytes.h"
#include "support/uefi/acpi.h"

using namespace table_bytes;

namespace {

constexpr UINT64 k4GiB = 0x100000000ULL;

// A field ending at byte `end` fits when the header's Length is at least `end`: a Length of 116
// holds a 4-byte field at 112 but not an 8-byte one there.
bool Holds(const UINT8* fadt, UINTN end) { return Read32(fadt, acpi::kHeaderLength) >= end; }

void Write32Held(UINT8* fadt, UINTN offset, UINT32 value) {
  if (Holds(fadt, offset + 4)) Write32(fadt, offset, value);
}

void XWrite(UINT8* fadt, UINTN offset, UINT64 value) {
  if (Holds(fadt, offset + 8)) Write64(fadt, offset, value);
}

}  // namespace

void FadtFacsSet1(UINT8* fadt, UINT64 facs) { Write32Held(fadt, acpi::kFadtFirmwareCtrl, static_cast<UINT32>(facs)); }

void FadtFacsSet2(UINT8* fadt, UINT64 facs) {
  // At facs 0x100000000, low is false, so FIRMWARE_CTRL gets 0 and X_FIRMWARE_CTRL gets the full
  // address.
  const bool low = facs < k4GiB;
  Write32Held(fadt, acpi::kFadtFirmwareCtrl, low ? static_cast<UINT32>(facs) : 0);
  XWrite(fadt, acpi::kFadtXFirmwareCtrl, low ? 0 : facs);
}

void FadtDsdtSet1(UINT8* fadt, UINT64 dsdt) { Write32Held(fadt, acpi::kFadtDsdt, static_cast<UINT32>(dsdt)); }

void FadtDsdtSet2(UINT8* fadt, UINT64 dsdt) {
  Write32Held(fadt, acpi::kFadtDsdt, dsdt < k4GiB ? static_cast<UINT32>(dsdt) : 0);
  XWrite(fadt, acpi::kFadtXDsdt, dsdt);
}

void FadtChecksum(UINT8* fadt) { ChecksumSet(fadt, acpi::kHeaderChecksum, Read32(fadt, acpi::kHeaderLength)); }
