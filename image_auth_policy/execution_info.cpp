/*
 * Maintains two configuration tables. The image execution table is never grown in place: each
 * record is appended by copying the whole table into a new runtime-data pool block one record
 * longer, installing that block and then freeing the old one. A record holds an action, its
 * InfoSize, a UTF-16 name, a device path and an optional signature list, which BuildSignatureList
 * makes from raw data such as each certificate RecordCertificateList unpacks. The 8-byte locator
 * table is instead created once and overwritten in place.
 */
#include "image_auth_policy/execution_info.h"

#include "image_auth_policy/pe_layout.h"
#include "support/devpath/device_path_text.h"
#include "support/frame/driver_frame.h"
#include "support/lib/lookup.h"
#include "support/lib/mem.h"
#include "support/lib/pool.h"
#include "support/lib/strings.h"
#include "support/uefi/image_security.h"

namespace {

// The 28-byte EFI_SIGNATURE_LIST header plus the 16-byte SignatureOwner of its single entry.
constexpr UINT32 kListOverhead = siglist::kFixedSize + siglist::kOwnerSize;  // 44
static_assert(kListOverhead == 44);

// Stores little-endian whatever the host order, e.g. 44 becomes 2C 00 00 00.
void PutLe32(UINT8* p, UINT32 v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<UINT8>(v >> (8 * i));
}

// Size of the current table: its header and the InfoSize of each of its records.
UINTN TableSize(const UINT8* table) {
  UINT64 count = pe::Le64(table);
  UINTN size = execinfo::kTableHeaderSize;
  // Records are walked by their InfoSize: a header followed by records of 100 and 60 bytes gives
  // header + 160.
  for (UINT64 i = 0; i < count; ++i) size += pe::Le32(table + size + execinfo::kInfoSize);
  return size;
}

// Whether the table already has a record with this name and this first signature entry
// (the device path is not compared; its size places the list).
bool SameRecordExists(const UINT8* table, const UINT8* name, UINTN nameSize, UINTN pathSize, const UINT8* list) {
  const EFI_GUID* type = reinterpret_cast<const EFI_GUID*>(list + siglist::kType);
  const UINT32 signatureSize = pe::Le32(list + siglist::kSignatureSize);
  const UINT8* entry = list + siglist::kFixedSize;
  const UINT64 count = pe::Le64(table);
  UINTN offset = execinfo::kTableHeaderSize;
  for (UINT64 i = 0; i < count; ++i) {
    const UINT8* record = table + offset;
    const UINT32 infoSize = pe::Le32(record + execinfo::kInfoSize);
    offset += infoSize;
    // A record needs room past its header for the name and more, or it cannot hold a path and
    // list.
    if (infoSize <= nameSize + execinfo::kRecordHeaderSize) continue;
    if (MemCompare(record + execinfo::kRecordHeaderSize, name, nameSize) != 0) continue;
    // The record must be long enough for the name, a path of the caller's size, the list header
    // and one entry of the same SignatureSize.
    if (infoSize < nameSize + pathSize + execinfo::kRecordHeaderSize + siglist::kFixedSize + signatureSize) continue;
    const UINT8* theirs = record + execinfo::kRecordHeaderSize + nameSize + pathSize;
    if (MemCompare(theirs + siglist::kType, type, sizeof(EFI_GUID)) != 0) continue;
    if (pe::Le32(theirs + siglist::kSignatureSize) != signatureSize) continue;
    // The compared bytes are the whole first entry, owner GUID and data together.
    if (MemCompare(theirs + siglist::kFixedSize, entry, signatureSize) == 0) return true;
  }
  return false;
}

}  // namespace

VOID* BuildSignatureList(const VOID* data, UINTN size, const EFI_GUID& type) {
  // The bound keeps ListSize = size + 44 within a UINT32; a 1000-byte certificate gives ListSize
  // 1044 and SignatureSize 1016, with a zero owner left by the zeroed allocation.
  if (data == nullptr || size > 0xFFFFFFFFU - kListOverhead) return nullptr;
  UINT8* list = static_cast<UINT8*>(PoolAllocZeroed(size + kListOverhead));
  if (list == nullptr) return nullptr;
  MemMove(list + siglist::kType, &type, sizeof(type));
  PutLe32(list + siglist::kListSize, static_cast<UINT32>(size + kListOverhead));
  PutLe32(list + siglist::kHeaderSize, 0);
  PutLe32(list + siglist::kSignatureSize, static_cast<UINT32>(size + siglist::kOwnerSize));
  MemMove(list + kListOverhead, data, size);
  return list;
}

UINT32 SignatureListSizeOf(const VOID* list) { return pe::Le32(static_cast<const UINT8*>(list) + siglist::kListSize); }

UINTN RecordedDevicePathSize(const EFI_DEVICE_PATH_PROTOCOL* path) {
  // The path is first walked within the largest path size, every node at least a header
  // long; only then are its nodes looked at, so no byte past the path is read.
  const DevicePathCheckResult check = DevicePathCheck(path, kDevicePathMaxSize);
  if (check.Fault != DevicePathFault::kNone) return 0;
  const auto* bytes = reinterpret_cast<const UINT8*>(path);
  for (UINTN offset = 0; offset < check.Offset;) {
    const auto* node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(bytes + offset);
    // A node of type 0 makes the whole path count as malformed.
    if (node->Type == 0) return 0;
    offset += DevicePathNodeLength(node);
  }
  return check.Size;
}

void RecordImageExecution(UINT32 action, const CHAR16* name, const EFI_DEVICE_PATH_PROTOCOL* devicePath,
                          const VOID* signatureList, UINTN signatureListSize) {
  if (devicePath == nullptr) return;
  static constexpr CHAR16 kNoName = 0;
  // A malformed path is recorded as a lone end node with no name, so that a reader of the
  // table walks a well-formed path and never bytes from beyond the one given.
  static constexpr UINT8 kEndNode[] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  UINTN pathSize = RecordedDevicePathSize(devicePath);
  if (pathSize == 0) {
    devicePath = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(kEndNode);
    pathSize = sizeof(kEndNode);
    name = nullptr;
  }
  // Without a name a single zero CHAR16 is stored; the name "AB" takes 6 bytes.
  UINTN nameSize = sizeof(CHAR16);
  if (name != nullptr) {
    const UINTN length = WideLengthBounded(name);
    // A name longer than kStringLimit drops the record entirely rather than cutting the name.
    if (length > kStringLimit) return;
    nameSize = sizeof(CHAR16) * (length + 1);
  }
  // A null list counts as zero bytes whatever size was passed.
  if (signatureList == nullptr) signatureListSize = 0;
  const UINTN infoSize = execinfo::kRecordHeaderSize + nameSize + pathSize + signatureListSize;
  // InfoSize is stored as a UINT32, so a larger record is not written.
  if (infoSize > 0xFFFFFFFFU) return;

  void* current = nullptr;
  const UINT8* old =
      EfiError(ConfigTableFind(kImageSecurityDatabaseGuid, &current)) ? nullptr : static_cast<const UINT8*>(current);
  // With no table yet only a zeroed header is counted, so the first record lands right after it.
  const UINTN oldSize = old == nullptr ? execinfo::kTableHeaderSize : TableSize(old);
  if (old != nullptr && name != nullptr && signatureList != nullptr &&
      SameRecordExists(old, reinterpret_cast<const UINT8*>(name), nameSize, pathSize,
                       static_cast<const UINT8*>(signatureList)))
    return;

  VOID* block = nullptr;
  // Runtime-services data so the table stays readable by the operating system after boot services
  // end.
  if (EfiError(gBS->AllocatePool(EfiRuntimeServicesData, oldSize + infoSize, &block)) || block == nullptr) return;
  UINT8* table = static_cast<UINT8*>(block);
  if (old != nullptr) {
    MemMove(table, old, oldSize);
  } else {
    MemZero(table, execinfo::kTableHeaderSize);
  }
  // The count comes from the copied header, zero for a new table, plus one for this record.
  const UINT64 count = pe::Le64(table) + 1;
  MemMove(table, &count, sizeof(count));
  UINT8* record = table + oldSize;
  PutLe32(record + execinfo::kAction, action);
  PutLe32(record + execinfo::kInfoSize, static_cast<UINT32>(infoSize));
  UINT8* p = record + execinfo::kRecordHeaderSize;
  MemMove(p, name != nullptr ? name : &kNoName, nameSize);
  p += nameSize;
  MemMove(p, devicePath, pathSize);
  p += pathSize;
  if (signatureListSize != 0) MemMove(p, signatureList, signatureListSize);

  // The new table replaces the entry; the old one is freed only once nothing points at it.
  if (EfiError(gBS->InstallConfigurationTable(&kImageSecurityDatabaseGuid, table))) {
    // Only the new block is freed; the old table stays installed and unchanged.
    gBS->FreePool(table);
    return;
  }
  if (old != nullptr) gBS->FreePool(const_cast<UINT8*>(old));
}

void RecordCertificateList(const VOID* buffer, UINTN bufferSize, UINT32 action, const CHAR16* name,
                           const EFI_DEVICE_PATH_PROTOCOL* devicePath) {
  // Each record is a 4-byte size followed by an 8-byte address.
  constexpr UINTN kRecord = 12;
  if (buffer == nullptr || bufferSize < 1) return;
  const UINT8* bytes = static_cast<const UINT8*>(buffer);
  const UINTN count = bytes[0];
  // The loop stops at the buffer's end even when the count byte promises more: count 3 with a
  // 25-byte buffer records only 2.
  for (UINTN i = 0; i < count && 1 + (i + 1) * kRecord <= bufferSize; ++i) {
    const UINT8* record = bytes + 1 + i * kRecord;
    const UINT32 size = pe::Le32(record);
    // The certificate is read from the memory at that 64-bit address.
    const VOID* certificate = reinterpret_cast<const VOID*>(static_cast<UINTN>(pe::Le64(record + 4)));
    VOID* list = BuildSignatureList(certificate, size, kCertX509Guid);
    // A certificate whose list cannot be built is skipped; the later ones are still recorded.
    if (list == nullptr) continue;
    RecordImageExecution(action, name, devicePath, list, SignatureListSizeOf(list));
    // RecordImageExecution copies the list into the table, so the temporary list is freed here.
    gBS->FreePool(list);
  }
}

void PublishAuthorityLocator(UINT32 offset, UINT32 size) {
  void* found = nullptr;
  UINT8* table = nullptr;
  // An installed table is overwritten in place; otherwise an 8-byte boot-services block is
  // installed first and then filled, with the offset at byte 0 and the size at byte 4.
  if (!EfiError(ConfigTableFind(kDbAuthorityLocatorTableGuid, &found))) {
    table = static_cast<UINT8*>(found);
  } else {
    VOID* block = nullptr;
    if (EfiError(gBS->AllocatePool(EfiBootServicesData, 8, &block)) || block == nullptr) return;
    if (EfiError(gBS->InstallConfigurationTable(&kDbAuthorityLocatorTableGuid, block))) {
      gBS->FreePool(block);
      return;
    }
    table = static_cast<UINT8*>(block);
  }
  PutLe32(table, offset);
  PutLe32(table + 4, size);
}
