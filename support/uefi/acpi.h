// ACPI table layouts the firmware reads and writes (ACPI specification 6.5, chapter 5.2):
// the common description header, the root system description pointer, the root tables,
// the fields of the FADT that link the FACS and the DSDT, and the FACS header. Offsets
// are explicit because ACPI structures are packed and often misaligned (XSDT entries sit
// at offset 36); read and write them bytewise.
#pragma once

#include "support/uefi/base.h"

namespace acpi {

// Builds a 32-bit signature from its four characters, in table byte order.
constexpr UINT32 Signature32(char a, char b, char c, char d) {
  return static_cast<UINT32>(static_cast<UINT8>(a)) | (static_cast<UINT32>(static_cast<UINT8>(b)) << 8) |
         (static_cast<UINT32>(static_cast<UINT8>(c)) << 16) | (static_cast<UINT32>(static_cast<UINT8>(d)) << 24);
}

inline constexpr UINT32 kSigFadt = Signature32('F', 'A', 'C', 'P');
inline constexpr UINT32 kSigFacs = Signature32('F', 'A', 'C', 'S');
inline constexpr UINT32 kSigDsdt = Signature32('D', 'S', 'D', 'T');
inline constexpr UINT32 kSigSsdt = Signature32('S', 'S', 'D', 'T');
inline constexpr UINT32 kSigRsdt = Signature32('R', 'S', 'D', 'T');
inline constexpr UINT32 kSigXsdt = Signature32('X', 'S', 'D', 'T');
inline constexpr UINT32 kSigUefi = Signature32('U', 'E', 'F', 'I');
// "RSD PTR " as a little-endian 64-bit value.
inline constexpr UINT64 kSigRsdp = 0x2052545020445352ULL;

// System description table header (section 5.2.6), 36 bytes.
inline constexpr UINTN kHeaderSize = 36;
inline constexpr UINTN kHeaderSignature = 0;         // 4 bytes
inline constexpr UINTN kHeaderLength = 4;            // 4 bytes, the whole table
inline constexpr UINTN kHeaderRevision = 8;          // 1 byte
inline constexpr UINTN kHeaderChecksum = 9;          // 1 byte: all Length bytes sum to 0
inline constexpr UINTN kHeaderOemId = 10;            // 6 bytes
inline constexpr UINTN kHeaderOemTableId = 16;       // 8 bytes
inline constexpr UINTN kHeaderOemRevision = 24;      // 4 bytes
inline constexpr UINTN kHeaderCreatorId = 28;        // 4 bytes
inline constexpr UINTN kHeaderCreatorRevision = 32;  // 4 bytes

// Root system description pointer (section 5.2.5.3): 20 bytes for revision 0, 36 bytes
// from revision 2 on.
inline constexpr UINTN kRsdpSize1 = 20;
inline constexpr UINTN kRsdpSize2 = 36;
inline constexpr UINTN kRsdpSignature = 0;          // 8 bytes, "RSD PTR "
inline constexpr UINTN kRsdpChecksum = 8;           // over the first 20 bytes
inline constexpr UINTN kRsdpOemId = 9;              // 6 bytes
inline constexpr UINTN kRsdpRevision = 15;          // 0 for ACPI 1.0, 2 from ACPI 2.0 on
inline constexpr UINTN kRsdpRsdtAddress = 16;       // 4 bytes
inline constexpr UINTN kRsdpLength = 20;            // 4 bytes, revision 2 only
inline constexpr UINTN kRsdpXsdtAddress = 24;       // 8 bytes, revision 2 only
inline constexpr UINTN kRsdpExtendedChecksum = 32;  // over all Length bytes
inline constexpr UINTN kRsdpReserved = 33;          // 3 bytes

// Root tables: entries follow the header; 4 bytes each in the RSDT, 8 in the XSDT.
inline constexpr UINTN kRsdtEntrySize = 4;
inline constexpr UINTN kXsdtEntrySize = 8;

// Fixed ACPI description table fields (section 5.2.9).
inline constexpr UINTN kFadtFirmwareCtrl = 36;    // 4 bytes: FACS address
inline constexpr UINTN kFadtDsdt = 40;            // 4 bytes: DSDT address
inline constexpr UINTN kFadtXFirmwareCtrl = 132;  // 8 bytes
inline constexpr UINTN kFadtXDsdt = 140;          // 8 bytes
// Smallest FADT that holds the 32-bit links; the 64-bit links need 148 bytes (ACPI 2.0).
inline constexpr UINTN kFadtMinSize = 44;
inline constexpr UINTN kFadtXFirmwareCtrlEnd = kFadtXFirmwareCtrl + 8;
inline constexpr UINTN kFadtXDsdtEnd = kFadtXDsdt + 8;

// Firmware ACPI control structure (section 5.2.10): no checksum, at least 64 bytes,
// 64-byte aligned.
inline constexpr UINTN kFacsMinSize = 64;
inline constexpr UINTN kFacsAlignment = 64;

}  // namespace acpi
