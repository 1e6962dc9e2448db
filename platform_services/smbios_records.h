// SMBIOS structures built from the processor and cache HOBs of the earlier phase:
// type 7 (cache information) and type 4 (processor information). The builders work on
// the HOB payload bytes as given and never read past them.
#pragma once

#include "support/uefi/smbios.h"
#include "support/uefi/uefi.h"

inline constexpr UINTN kCacheHobMinSize = 27;      // the fields; the string area follows
inline constexpr UINTN kProcessorHobMinSize = 34;  // the fields; the string area follows
inline constexpr UINT8 kCacheRecordShortLength = 19;
inline constexpr UINT8 kCacheRecordLongLength = 27;  // with maximum and installed cache size 2
inline constexpr UINT8 kProcessorRecordLength = 48;

// Whether the SMBIOS version has the cache size 2 fields of type 7 (3.1 and later).
constexpr bool CacheRecordLongForm(UINT8 major, UINT8 minor) { return major > 3 || (major == 3 && minor >= 1); }

// A cache HOB's processor index and cache level index (0 for L1; bits 2..0 of the cache
// configuration). False when the payload is shorter than its fields.
bool CacheHobRead(const UINT8* data, UINTN size, UINT16* processorIndex, UINT8* levelIndex);

// Bytes the type 7 structure of a cache HOB needs: the formatted area, the HOB's string
// area copied unchanged and two more NULs, so the structure always ends within it.
UINTN CacheRecordSize(UINTN hobSize, bool longForm);
// Builds that structure into `record` (CacheRecordSize bytes). The HOB must have passed
// CacheHobRead.
void CacheRecordBuild(const UINT8* data, UINTN size, bool longForm, UINT8* record);

struct SmbiosText {
  const CHAR8* text;  // not necessarily NUL-terminated; null for none
  UINTN length;
};

// The manufacturer and version texts of a processor HOB's string area (bounded by the
// payload; a text missing from the area is empty), and its processor index. False when
// the payload is shorter than its fields.
bool ProcessorHobRead(const UINT8* data, UINTN size, UINT16* processorIndex, SmbiosText* manufacturer,
                      SmbiosText* version);

// The strings of a type 4 structure in order: socket designation, manufacturer, version,
// serial number, asset tag, part number.
inline constexpr UINTN kProcessorRecordStrings = 6;

// Fills the 48-byte formatted area of the type 4 structure from a processor HOB, the
// three cache handles of its processor and the string numbers the present strings get.
void ProcessorRecordFill(const UINT8* data, const UINT16 (&cacheHandles)[3], const SmbiosText (&strings)[6],
                         UINT8 (&area)[kProcessorRecordLength]);

// The structure `area` (length in its byte 1) followed by the present, non-empty strings
// and the closing NUL (two NULs without strings); in a new pool buffer added with the
// handle request 0xFFFE and then freed. Returns Add's status, or EFI_OUT_OF_RESOURCES.
EFI_STATUS SmbiosRecordWithStrings(const UINT8* area, const SmbiosText* strings, UINTN stringCount,
                                   EFI_SMBIOS_PROTOCOL* smbios, EFI_SMBIOS_HANDLE* handle);

// The handle SMBIOS defines for "no cache information" in a type 4 cache handle field.
inline constexpr UINT16 kSmbiosNoCacheHandle = 0xFFFF;

// Sets every slot of the cache-handle table to kSmbiosNoCacheHandle, before the cache
// records are added: a level without a record is then "no cache information".
void CacheHandlesClear();

// Start-up: the type 7 records of every cache HOB (filling the cache-handle table), then
// the type 4 record of every processor HOB.
EFI_STATUS CacheRecordsPublish();
EFI_STATUS ProcessorRecordsPublish();
