/*
 * Turns the cache and processor HOBs left by the earlier phase into SMBIOS type 7 and type 4
 * records and adds them through the SMBIOS protocol. CacheHandlesClear must run first.
 * CacheRecordsPublish then stores each added cache record's handle in
 * gPlatformServices.cacheHandles by processor and level. ProcessorRecordsPublish copies those
 * three handles into each processor record. Each HOB reader checks that a payload holds its fixed
 * fields before reading any of them, and text is only read within the payload.
 */
#include "platform_services/smbios_records.h"

#include "platform_services/platform_state.h"
#include "support/frame/driver_frame.h"
#include "support/lib/lookup.h"
#include "support/lib/mem.h"
#include "support/lib/pool.h"
#include "support/lib/strings.h"
#include "support/uefi/platform_protocols.h"

namespace {

constexpr UINTN kCacheFieldsEnd = 27;  // cache HOB: the string area starts here
constexpr UINTN kProcessorStringArea = 34;
constexpr CHAR8 kSocketDesignation[] = "U3E1";
constexpr CHAR8 kToBeFilled[] = "To Be Filled By O.E.M.";

// Little-endian: the bytes 0xC6 0x01 read as 0x01C6.
UINT16 Read16(const UINT8* p) { return static_cast<UINT16>(p[0] | p[1] << 8); }

void Write16(UINT8* p, UINT16 v) {
  p[0] = static_cast<UINT8>(v);
  p[1] = static_cast<UINT8>(v >> 8);
}

// The text at `at` within [at, end): up to its NUL or the end of the area.
SmbiosText TextAt(const UINT8* at, const UINT8* end) {
  // Stops at the end of the area when there is no NUL, so the length never reaches past the
  // payload.
  UINTN n = 0;
  while (at + n < end && at[n] != 0) ++n;
  return SmbiosText{reinterpret_cast<const CHAR8*>(at), n};
}

// An empty text counts as absent, so it gets no string number and no bytes in the record.
bool Present(const SmbiosText& s) { return s.text != nullptr && s.length != 0; }

}  // namespace

bool CacheHobRead(const UINT8* data, UINTN size, UINT16* processorIndex, UINT8* levelIndex) {
  // Payloads shorter than the fixed fields are rejected before any read. The level comes from the
  // low three bits of byte 5, so 0x81 gives index 1 (L2).
  if (data == nullptr || size < kCacheHobMinSize) return false;
  *processorIndex = Read16(data);
  *levelIndex = static_cast<UINT8>(Read16(data + 5) & 7);
  return true;
}

UINTN CacheRecordSize(UINTN hobSize, bool longForm) {
  // A hobSize below 27 would wrap, which CacheHobRead rules out. Example: a 37-byte HOB in long
  // form needs 27 + 10 + 2 = 39 bytes, and the two extra NULs close the string area even if the
  // HOB's text lacks them.
  return (longForm ? kCacheRecordLongLength : kCacheRecordShortLength) + (hobSize - kCacheFieldsEnd) + 2;
}

void CacheRecordBuild(const UINT8* data, UINTN size, bool longForm, UINT8* record) {
  const UINT8 length = longForm ? kCacheRecordLongLength : kCacheRecordShortLength;
  // Zeroing first leaves the handle bytes 2-3 at 0 and supplies the trailing NULs.
  MemZero(record, CacheRecordSize(size, longForm));
  record[0] = 7;
  record[1] = length;
  // The short form copies only HOB bytes 4-18; HOB bytes 19-26 are not carried over.
  MemMove(record + 4, data + 4, length - 4u);  // same offsets in the HOB and the structure
  MemMove(record + length, data + kCacheFieldsEnd, size - kCacheFieldsEnd);
}

bool ProcessorHobRead(const UINT8* data, UINTN size, UINT16* processorIndex, SmbiosText* manufacturer,
                      SmbiosText* version) {
  if (data == nullptr || size < kProcessorHobMinSize) return false;
  *processorIndex = Read16(data + 2);
  const UINT8* end = data + size;
  const SmbiosText first = TextAt(data + kProcessorStringArea, end);
  // The second text begins after the first one's NUL; if that point is not before the payload end,
  // the second text is empty.
  const UINT8* secondAt = data + kProcessorStringArea + first.length + 1;
  const SmbiosText second = secondAt < end ? TextAt(secondAt, end) : SmbiosText{nullptr, 0};
  *manufacturer = SmbiosText{nullptr, 0};
  *version = SmbiosText{nullptr, 0};
  // Byte 7 is checked first, so with both flags set the manufacturer comes first; with neither
  // flag, both texts stay empty. Example: version-first with "Model B" and "" gives version "Model
  // B" and an absent manufacturer.
  if (data[7] == 1) {
    *manufacturer = first;
    *version = second;
  } else if (data[16] == 1) {
    *version = first;
    *manufacturer = second;
  }
  return true;
}

void ProcessorRecordFill(const UINT8* data, const UINT16 (&cacheHandles)[3], const SmbiosText (&strings)[6],
                         UINT8 (&area)[kProcessorRecordLength]) {
  // String numbers in append order, skipping absent ones.
  UINT8 number[kProcessorRecordStrings] = {};
  // Numbering starts at 1, and an absent string keeps 0, SMBIOS's "no string". Example: socket,
  // absent manufacturer, version and three OEM texts get 1, 0, 2, 3, 4, 5.
  UINT8 next = 1;
  for (UINTN i = 0; i < kProcessorRecordStrings; ++i)
    if (Present(strings[i])) number[i] = next++;
  MemZero(area, sizeof area);
  area[0] = 4;
  area[1] = kProcessorRecordLength;
  // HOB bytes 7 and 16 hold the string-order flags, so these structure slots take string numbers
  // rather than HOB bytes.
  area[4] = number[0];
  area[5] = data[4];  // processor type
  // The HOB keeps the family's low byte at 5 and its high byte at 6, so the same bytes also feed
  // family 2 at offset 40.
  area[6] = data[5];  // processor family (low byte)
  area[7] = number[1];
  MemMove(area + 8, data + 8, 8);  // processor ID
  area[16] = number[2];
  area[17] = data[17];                    // voltage
  Write16(area + 18, Read16(data + 18));  // external clock
  Write16(area + 20, Read16(data + 20));  // maximum speed
  Write16(area + 22, Read16(data + 22));  // current speed
  area[24] = data[24];                    // status
  area[25] = data[25];                    // processor upgrade
  Write16(area + 26, cacheHandles[0]);
  Write16(area + 28, cacheHandles[1]);
  Write16(area + 30, cacheHandles[2]);
  area[32] = number[3];
  area[33] = number[4];
  area[34] = number[5];
  // The one-byte counts take the low byte of each 16-bit HOB count; the full values go to offsets
  // 42-46.
  area[35] = data[26];                    // core count
  area[36] = data[28];                    // cores enabled
  area[37] = data[30];                    // thread count
  Write16(area + 38, Read16(data + 32));  // processor characteristics
  Write16(area + 40, Read16(data + 5));   // processor family 2
  Write16(area + 42, Read16(data + 26));  // core count 2
  Write16(area + 44, Read16(data + 28));  // cores enabled 2
  Write16(area + 46, Read16(data + 30));  // thread count 2
}

EFI_STATUS SmbiosRecordWithStrings(const UINT8* area, const SmbiosText* strings, UINTN stringCount,
                                   EFI_SMBIOS_PROTOCOL* smbios, EFI_SMBIOS_HANDLE* handle) {
  // The length is read from the area itself, so the area must already be filled.
  const UINTN length = area[1];
  UINTN stringBytes = 0;
  for (UINTN i = 0; i < stringCount; ++i)
    if (Present(strings[i])) stringBytes += strings[i].length + 1;
  // One NUL closes the last string, and without strings the structure needs two. Example: 48 bytes
  // plus strings of 5, 8 and 3 × 23 bytes (NULs included) give 48 + 82 + 1 = 131.
  const UINTN size = length + stringBytes + (stringBytes == 0 ? 2 : 1);
  auto* record = static_cast<UINT8*>(PoolAllocZeroed(size));
  if (record == nullptr) return EFI_OUT_OF_RESOURCES;
  MemMove(record, area, length);
  UINTN at = length;
  for (UINTN i = 0; i < stringCount; ++i) {
    if (!Present(strings[i])) continue;
    MemMove(record + at, strings[i].text, strings[i].length);  // the pool block is zeroed: the NUL is there
    at += strings[i].length + 1;
  }
  EFI_SMBIOS_HANDLE assigned = SMBIOS_HANDLE_PI_RESERVED;
  const EFI_STATUS status = smbios->Add(smbios, nullptr, &assigned, reinterpret_cast<EFI_SMBIOS_TABLE_HEADER*>(record));
  gBS->FreePool(record);
  // The handle is stored whatever Add returned.
  if (handle != nullptr) *handle = assigned;
  return status;
}

void CacheHandlesClear() {
  for (auto& processor : gPlatformServices.cacheHandles)
    for (UINT16& handle : processor) handle = kSmbiosNoCacheHandle;
}

EFI_STATUS CacheRecordsPublish() {
  EFI_SMBIOS_PROTOCOL* smbios = nullptr;
  // Without the SMBIOS protocol nothing is added and the handle table keeps its contents.
  if (EfiError(gBS->LocateProtocol(&kSmbiosProtocolGuid, nullptr, reinterpret_cast<void**>(&smbios))))
    return EFI_UNSUPPORTED;
  // Example: version 3.0 gives the 19-byte form; 3.1 and later give the 27-byte form.
  const bool longForm = CacheRecordLongForm(smbios->MajorVersion, smbios->MinorVersion);
  HobPayload hob{};
  for (const void* at = HobNextGuid(kCacheInfoHobGuid, nullptr, &hob); at != nullptr;
       at = HobNextGuid(kCacheInfoHobGuid, at, &hob)) {
    UINT16 processor = 0;
    UINT8 level = 0;
    // Short payloads and processor indexes of 8 or more are skipped; they do not stop the walk.
    if (!CacheHobRead(hob.data, hob.size, &processor, &level) || processor >= kMaxProcessors) continue;
    auto* record = static_cast<UINT8*>(PoolAlloc(CacheRecordSize(hob.size, longForm)));
    // An allocation or Add failure ends the walk, and records already added stay.
    if (record == nullptr) return EFI_OUT_OF_RESOURCES;
    CacheRecordBuild(hob.data, hob.size, longForm, record);
    EFI_SMBIOS_HANDLE handle = SMBIOS_HANDLE_PI_RESERVED;
    const EFI_STATUS status = smbios->Add(smbios, nullptr, &handle, reinterpret_cast<EFI_SMBIOS_TABLE_HEADER*>(record));
    gBS->FreePool(record);
    if (EfiError(status)) return status;
    // Levels 3-7 are added but linked to no processor. A second HOB for the same processor and
    // level overwrites the earlier handle.
    if (level < kCacheLevels) gPlatformServices.cacheHandles[processor][level] = handle;
  }
  return EFI_SUCCESS;
}

EFI_STATUS ProcessorRecordsPublish() {
  EFI_SMBIOS_PROTOCOL* smbios = nullptr;
  if (EfiError(gBS->LocateProtocol(&kSmbiosProtocolGuid, nullptr, reinterpret_cast<void**>(&smbios))))
    return EFI_UNSUPPORTED;
  EFI_STATUS result = EFI_SUCCESS;
  HobPayload hob{};
  for (const void* at = HobNextGuid(kProcessorInfoHobGuid, nullptr, &hob); at != nullptr;
       at = HobNextGuid(kProcessorInfoHobGuid, at, &hob)) {
    UINT16 processor = 0;
    SmbiosText manufacturer{}, version{};
    if (!ProcessorHobRead(hob.data, hob.size, &processor, &manufacturer, &version) || processor >= kMaxProcessors)
      continue;
    const SmbiosText strings[kProcessorRecordStrings] = {{kSocketDesignation, sizeof kSocketDesignation - 1},
                                                         manufacturer,
                                                         version,
                                                         {kToBeFilled, sizeof kToBeFilled - 1},
                                                         {kToBeFilled, sizeof kToBeFilled - 1},
                                                         {kToBeFilled, sizeof kToBeFilled - 1}};
    // Reads the handles CacheRecordsPublish stored; a level it never filled still holds 0xFFFF
    // from CacheHandlesClear.
    const UINT16(&handles)[kCacheLevels] = gPlatformServices.cacheHandles[processor];
    UINT8 area[kProcessorRecordLength];
    ProcessorRecordFill(hob.data, handles, strings, area);
    // A failing Add does not stop the walk.
    const EFI_STATUS status = SmbiosRecordWithStrings(area, strings, kProcessorRecordStrings, smbios, nullptr);
    // Only the last failing status is returned.
    if (EfiError(status)) result = status;
  }
  return result;
}
