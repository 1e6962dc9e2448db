// Conversion of ASL path text ("\_SB.PCI0.LPCB", "^^DEV0", "_sb.pci0") to the AML
// NameString encoding (ACPI specification 6.5, section 20.2.2), as FindPath receives
// paths from its callers.
#pragma once

#include "support/uefi/base.h"

// The number of characters (1 to 4) of the segment at `text`, which ends at '.' or at
// the terminating 0; 0 for an empty, too long or invalid segment. A segment is an
// optional lead character ('A'-'Z', 'a'-'z', '_') followed by at most three characters
// of 'A'-'Z', 'a'-'z', '0'-'9' and '_'.
UINTN AslSegmentLength(const CHAR8* text);

// The number of bytes AslPathToAml allocates for `text` (terminator included), or 0 when
// the text does not convert: an invalid segment, more than 255 segments, more than
// kAslMaxParentPrefixes '^' characters, or nothing after the prefixes except after '\'.
UINTN AslPathMeasure(const CHAR8* text);
inline constexpr UINTN kAslMaxParentPrefixes = 255;

// A new pool string holding `text` as an AML NameString followed by a 0 byte: '\' or
// the '^' characters, then a DualNamePrefix or a MultiNamePrefix with the segment count
// when there is more than one segment, then each segment upper-cased and padded with
// '_' to four characters. Null when the text does not convert or the pool is exhausted.
// The caller frees it with the boot service FreePool.
UINT8* AslPathToAml(const CHAR8* text);
