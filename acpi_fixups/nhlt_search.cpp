/*
 * Finds the NHLT table by walking the ACPI structures through a PhysicalReader callback, so the
 * same walk runs over firmware memory or over a test memory. NhltFind reads the root pointer's
 * first 20 bytes, and its extended part only for revision 2 or later. It prefers the XSDT when
 * that header carries the XSDT signature, else uses the RSDT, then reads the chosen root's entries
 * in order and checks the head of each table they name. NhltFindInSystemTable feeds it the
 * configuration table's ACPI 2.0 root pointer through a reader that copies memory in place.
 */
#include "acpi_fixups/nhlt_search.h"

#include "support/lib/lookup.h"
#include "support/lib/mem.h"
#include "support/uefi/guids.h"

namespace {

// Root pointer (ACPI 6.x, section 5.2.5.3): revision at 15, RSDT address at 16; the
// XSDT address at 24 exists from revision 2 on, in the 36-byte form.
constexpr UINTN kRootPointerRevisionAt = 15;
constexpr UINTN kRootPointerRsdtAt = 16;
constexpr UINTN kRootPointerXsdtAt = 24;
constexpr UINTN kRootPointerV1Size = 20;
constexpr UINTN kRootPointerV2Size = 36;
constexpr UINT8 kRootPointerXsdtRevision = 2;

// Description header: signature at 0, length at 4; 36 bytes in all.
constexpr UINTN kHeaderSize = 36;

// The first character lands in the low byte, so the result equals the signature's four bytes read
// as a little-endian 32-bit word, which is how TableHead reads them.
constexpr UINT32 Signature(char a, char b, char c, char d) {
  return static_cast<UINT32>(a) | static_cast<UINT32>(b) << 8 | static_cast<UINT32>(c) << 16 |
         static_cast<UINT32>(d) << 24;
}
constexpr UINT32 kXsdt = Signature('X', 'S', 'D', 'T');
constexpr UINT32 kRsdt = Signature('R', 'S', 'D', 'T');
constexpr UINT32 kNhlt = Signature('N', 'H', 'L', 'T');

// Starts at the highest byte so each shift moves the earlier bytes up; bytes 01 02 with width 2
// give 0x0201. Width must not exceed 8.
UINT64 Le(const UINT8* p, UINTN width) {
  UINT64 v = 0;
  for (UINTN i = width; i-- > 0;) v = (v << 8) | p[i];
  return v;
}

// Signature and length of the table at `address`.
bool TableHead(const PhysicalReader& memory, UINT64 address, UINT32* signature, UINT32* length) {
  // Only signature and length are read; a table shorter than its own header is not refused here.
  UINT8 head[8];
  if (address == 0 || !memory.read(memory.context, address, sizeof head, head)) return false;
  *signature = static_cast<UINT32>(Le(head, 4));
  *length = static_cast<UINT32>(Le(head + 4, 4));
  return true;
}

// The context is ignored; address 0 is the only refusal, any other address is copied from as a
// pointer.
bool MemoryRead(void*, UINT64 address, UINTN size, void* out) {
  if (address == 0) return false;
  MemMove(out, reinterpret_cast<const void*>(static_cast<UINTN>(address)), size);
  return true;
}

}  // namespace

bool NhltFind(const PhysicalReader& memory, UINT64 rootPointer, NhltLocation* found) {
  // Zeroed to the full 36 bytes so the buffer stays defined when only the 20-byte form is read.
  UINT8 rsdp[kRootPointerV2Size] = {};
  if (rootPointer == 0 || !memory.read(memory.context, rootPointer, kRootPointerV1Size, rsdp)) return false;
  UINT64 xsdt = 0;
  // A revision-1 root pointer ends after 20 bytes; its XSDT field does not exist.
  if (rsdp[kRootPointerRevisionAt] >= kRootPointerXsdtRevision &&
      memory.read(memory.context, rootPointer + kRootPointerV1Size, kRootPointerV2Size - kRootPointerV1Size,
                  rsdp + kRootPointerV1Size))
    xsdt = Le(rsdp + kRootPointerXsdtAt, 8);
  // Read from the 20-byte part in every revision; 0 here leaves no RSDT fallback.
  const UINT64 rsdt = Le(rsdp + kRootPointerRsdtAt, 4);

  UINT32 signature = 0, length = 0;
  UINT64 root = 0;
  UINTN entrySize = 0;
  // Once a root table is chosen, a missing NHLT in it ends the search; the other root is not
  // tried.
  if (xsdt != 0 && TableHead(memory, xsdt, &signature, &length) && signature == kXsdt) {
    root = xsdt;
    entrySize = 8;
  } else if (rsdt != 0 && TableHead(memory, rsdt, &signature, &length) && signature == kRsdt) {
    root = rsdt;
    entrySize = 4;
  } else {
    return false;
  }

  // Entries start after the 36-byte header and must end within the header's length: an XSDT of
  // length 52 gives entries at 36 and 44, and any length below 36 + entrySize gives none.
  for (UINT64 at = kHeaderSize; at + entrySize <= length; at += entrySize) {
    UINT8 entry[8] = {};
    // An unreadable entry ends the search, while an unreadable table that an entry names is passed
    // over.
    if (!memory.read(memory.context, root + at, entrySize, entry)) return false;
    const UINT64 table = Le(entry, entrySize);
    if (table == 0) continue;
    UINT32 tableSignature = 0, tableLength = 0;
    if (TableHead(memory, table, &tableSignature, &tableLength) && tableSignature == kNhlt) {
      found->address = table;
      found->length = tableLength;
      return true;
    }
  }
  return false;
}

PhysicalReader DirectPhysicalReader() { return PhysicalReader{nullptr, MemoryRead}; }

bool NhltFindInSystemTable(NhltLocation* found) {
  void* rsdp = nullptr;
  if (EfiError(ConfigTableFind(kAcpi20TableGuid, &rsdp))) return false;
  // A failed configuration-table lookup ends the search with false before any read.
  return NhltFind(DirectPhysicalReader(), reinterpret_cast<UINTN>(rsdp), found);
}
