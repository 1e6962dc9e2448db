/*
 * Keeps SMBIOS structures behind EFI_SMBIOS_PROTOCOL. Add checks each structure and copies it into
 * core pool memory with an assigned or checked handle, Remove frees it, and GetNext walks the
 * records in insertion order. The static EFIAPI entries find the table from the protocol pointer
 * and run the members inside PlatformServiceCall. StructureTable joins the records and an
 * end-of-table record, and EntryPoint builds the 64-bit entry point for a given table address.
 * DumpImage lays the two out as a file. Publish copies them into pages and installs the
 * configuration table, and after the first Publish every Add and Remove publishes again. The
 * destructor frees the copies and the published pages.
 */
#include "sim/smbios/smbios_table.h"

#include <algorithm>
#include <cstring>

#include "sim/cost/service_failures.h"

namespace sim {

namespace {

constexpr std::uint8_t kEndOfTableType = 127;
constexpr EFI_GUID kSmbios3TableGuid = {0xF2FD1544, 0x9794, 0x4A2C, {0x99, 0x2E, 0xE5, 0xBB, 0xCF, 0x20, 0xE3, 0x94}};
// The 24-byte entry point is padded to 0x20, so the structure table starts at that offset.
constexpr std::size_t kTableOffset = 0x20;              // where the structure table follows the entry point
constexpr std::uint16_t kFirstReservedHandle = 0xFF00;  // 0xFF00-0xFFFF are reserved

// Bytes of the whole structure: the formatted area, then strings up to the double NUL
// (a structure without strings ends in two NULs). 0 when no double NUL follows within
// the limit.
std::size_t StructureSize(const std::uint8_t* record) {
  // The search starts at the end of the formatted area. For example, with length 4 and no strings,
  // bytes 4 and 5 are 0 and the size is 6.
  const std::size_t length = record[1];
  for (std::size_t at = length; at + 1 < length + kSmbiosMaxStringArea; ++at)
    if (record[at] == 0 && record[at + 1] == 0) return at + 2;
  return 0;
}

// Stores v little-endian into bytes that already exist; the caller makes sure there is room.
void Put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

SmbiosTable::SmbiosTable(DxeCore& core, std::uint8_t major, std::uint8_t minor) : core_(core) {
  protocol_.iface.Add = AddEntry;
  protocol_.iface.UpdateString = UpdateStringEntry;
  protocol_.iface.Remove = RemoveEntry;
  protocol_.iface.GetNext = GetNextEntry;
  protocol_.iface.MajorVersion = major;
  protocol_.iface.MinorVersion = minor;
  // From reads self through the protocol pointer, which works because iface is the first member of
  // Wrapped.
  protocol_.self = this;
}

SmbiosTable::~SmbiosTable() {
  for (const Record& r : records_) core_.FreePool(r.bytes);
  if (published_ != 0) {
    // The configuration table entry is cleared before its pages are freed, so the entry never
    // points at freed memory.
    core_.InstallConfigurationTable(&kSmbios3TableGuid, nullptr);
    core_.FreePages(published_, published_pages_);
  }
}

bool SmbiosTable::HandleInUse(std::uint16_t handle) const {
  return std::any_of(records_.begin(), records_.end(), [&](const Record& r) { return r.handle == handle; });
}

std::vector<std::uint8_t> SmbiosTable::RecordBytes(std::size_t index) const {
  const Record& r = records_.at(index);
  return std::vector<std::uint8_t>(r.bytes, r.bytes + r.size);
}

// Only a record holding at least a header is taken, and its extent is found by the double-NUL
// scan. SMBIOS_HANDLE_PI_RESERVED asks for the lowest free handle below 0xFF00; with 0, 1 and 3 in
// use it gets 2. An explicit handle in the reserved range is refused, and one already in use gives
// EFI_ALREADY_STARTED.
EFI_STATUS SmbiosTable::Add(EFI_HANDLE producer, EFI_SMBIOS_HANDLE* handle, const EFI_SMBIOS_TABLE_HEADER* record) {
  if (handle == nullptr || record == nullptr || record->Length < sizeof(EFI_SMBIOS_TABLE_HEADER))
    return EFI_INVALID_PARAMETER;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(record);
  const std::size_t size = StructureSize(bytes);
  if (size == 0) return EFI_INVALID_PARAMETER;
  std::uint16_t assigned = *handle;
  if (assigned == SMBIOS_HANDLE_PI_RESERVED) {
    assigned = 0;
    while (assigned < kFirstReservedHandle && HandleInUse(assigned)) ++assigned;
    if (assigned == kFirstReservedHandle) return EFI_OUT_OF_RESOURCES;
  } else if (assigned >= kFirstReservedHandle) {
    return EFI_INVALID_PARAMETER;
  } else if (HandleInUse(assigned)) {
    return EFI_ALREADY_STARTED;
  }
  auto* copy = static_cast<std::uint8_t*>(core_.AllocatePool(EfiBootServicesData, size));
  if (copy == nullptr) return EFI_OUT_OF_RESOURCES;
  std::memcpy(copy, bytes, size);
  // Only the copy carries the assigned handle; the caller's record is const and is left as it was.
  copy[2] = static_cast<std::uint8_t>(assigned);
  copy[3] = static_cast<std::uint8_t>(assigned >> 8);
  records_.push_back(Record{assigned, producer, copy, size});
  *handle = assigned;
  // The record stays stored even when republishing fails, and the status is then Publish's.
  return publishing_ ? Publish() : EFI_SUCCESS;
}

EFI_STATUS SmbiosTable::Remove(EFI_SMBIOS_HANDLE handle) {
  const auto it = std::find_if(records_.begin(), records_.end(), [&](const Record& r) { return r.handle == handle; });
  // An unknown handle is refused. Erasing keeps the remaining records in their order.
  if (it == records_.end()) return EFI_INVALID_PARAMETER;
  core_.FreePool(it->bytes);
  records_.erase(it);
  return publishing_ ? Publish() : EFI_SUCCESS;
}

EFI_STATUS SmbiosTable::GetNext(EFI_SMBIOS_HANDLE* handle, const EFI_SMBIOS_TYPE* type,
                                EFI_SMBIOS_TABLE_HEADER** record, EFI_HANDLE* producer) {
  if (handle == nullptr || record == nullptr) return EFI_INVALID_PARAMETER;
  std::size_t at = 0;
  // SMBIOS_HANDLE_PI_RESERVED starts the walk at the first record. Any other handle resumes after
  // that record, and a handle that is not stored gives EFI_NOT_FOUND.
  if (*handle != SMBIOS_HANDLE_PI_RESERVED) {
    const auto it =
        std::find_if(records_.begin(), records_.end(), [&](const Record& r) { return r.handle == *handle; });
    if (it == records_.end()) return EFI_NOT_FOUND;
    at = static_cast<std::size_t>(it - records_.begin()) + 1;
  }
  for (; at < records_.size(); ++at) {
    const Record& r = records_[at];
    if (type != nullptr && r.bytes[0] != *type) continue;
    *handle = r.handle;
    *record = reinterpret_cast<EFI_SMBIOS_TABLE_HEADER*>(r.bytes);
    if (producer != nullptr) *producer = r.producer;
    return EFI_SUCCESS;
  }
  *handle = SMBIOS_HANDLE_PI_RESERVED;
  return EFI_NOT_FOUND;
}

std::vector<std::uint8_t> SmbiosTable::StructureTable() const {
  std::vector<std::uint8_t> table;
  std::uint16_t endHandle = 0;
  for (const Record& r : records_) {
    table.insert(table.end(), r.bytes, r.bytes + r.size);
    // The end record takes one past the highest handle, so it matches no stored record; for
    // handles 0x10 to 0x19 it gets 0x1A, and with no records it gets 0. Handles stay below 0xFF00,
    // so the plus 1 fits in 16 bits.
    endHandle = std::max<std::uint16_t>(endHandle, r.handle + 1);
  }
  // Type 127 with length 4 and no strings, hence two NULs.
  const std::uint8_t end[] = {
      kEndOfTableType, 4, static_cast<std::uint8_t>(endHandle), static_cast<std::uint8_t>(endHandle >> 8), 0, 0};
  table.insert(table.end(), std::begin(end), std::end(end));
  return table;
}

std::vector<std::uint8_t> SmbiosTable::EntryPoint(const std::vector<std::uint8_t>& table,
                                                  std::uint64_t tableAddress) const {
  // SMBIOS 3 entry point (DSP0134 section 5.2.2), 24 bytes, padded to the table at 0x20.
  std::vector<std::uint8_t> image(kTableOffset, 0);
  std::memcpy(image.data(), "_SM3_", 5);
  image[6] = 0x18;  // entry point length
  image[7] = protocol_.iface.MajorVersion;
  image[8] = protocol_.iface.MinorVersion;
  image[9] = 0;   // docrev
  image[10] = 1;  // entry point revision 3.0
  // The table length goes at offset 12 as 32 bits, and the table address at offset 16 as 64 bits.
  Put32(image, 12, static_cast<std::uint32_t>(table.size()));
  for (int i = 0; i < 8; ++i) image[16 + i] = static_cast<std::uint8_t>(tableAddress >> (8 * i));
  std::uint8_t sum = 0;
  // Byte 5 is still 0 while summing. Setting it to the negated sum makes all 24 bytes add up to 0
  // mod 256; a sum of 0x37 gives 0xC9.
  for (std::size_t i = 0; i < 0x18; ++i) sum = static_cast<std::uint8_t>(sum + image[i]);
  image[5] = static_cast<std::uint8_t>(-sum);
  return image;
}

std::vector<std::uint8_t> SmbiosTable::DumpImage() const {
  // The structure table address is its offset in the file.
  const std::vector<std::uint8_t> table = StructureTable();
  // In the file image, the table address is its offset 0x20.
  std::vector<std::uint8_t> image = EntryPoint(table, kTableOffset);
  image.insert(image.end(), table.begin(), table.end());
  return image;
}

EFI_STATUS SmbiosTable::Publish() {
  // The flag is set before the allocation, so even after a failure later Add and Remove calls try
  // to publish again.
  publishing_ = true;
  const std::vector<std::uint8_t> table = StructureTable();
  // EfiSizeToPages rounds the entry point plus table size up to whole pages.
  const UINTN pages = EfiSizeToPages(kTableOffset + table.size());
  const EFI_PHYSICAL_ADDRESS at = core_.AllocatePages(EfiRuntimeServicesData, pages);
  if (at == 0) return EFI_OUT_OF_RESOURCES;
  // The entry point must carry the table's real address, so it is built after allocation.
  const std::vector<std::uint8_t> entry = EntryPoint(table, at + kTableOffset);
  auto* bytes = reinterpret_cast<std::uint8_t*>(at);
  std::memcpy(bytes, entry.data(), entry.size());
  std::memcpy(bytes + kTableOffset, table.data(), table.size());
  const EFI_STATUS s = core_.InstallConfigurationTable(&kSmbios3TableGuid, bytes);
  // On failure the new pages are freed, and the previously published pages and their record stay
  // as they were.
  if (EfiError(s)) {
    core_.FreePages(at, pages);
    return s;
  }
  // The old pages are freed only once the new table is installed, so the installed pointer never
  // refers to freed pages.
  if (published_ != 0) core_.FreePages(published_, published_pages_);
  published_ = at;
  published_pages_ = pages;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SmbiosTable::AddEntry(const EFI_SMBIOS_PROTOCOL* This, EFI_HANDLE producer, EFI_SMBIOS_HANDLE* handle,
                                        EFI_SMBIOS_TABLE_HEADER* record) {
  return PlatformServiceCall("Smbios.Add", __builtin_return_address(0), [&]() -> EFI_STATUS {
    // This is checked here because From dereferences it.
    if (This == nullptr) return EFI_INVALID_PARAMETER;
    return From(This).Add(producer, handle, record);
  });
}

// No driver of this system changes a string after adding its record.
EFI_STATUS EFIAPI SmbiosTable::UpdateStringEntry(const EFI_SMBIOS_PROTOCOL*, EFI_SMBIOS_HANDLE*, UINTN*, CHAR8*) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI SmbiosTable::RemoveEntry(const EFI_SMBIOS_PROTOCOL* This, EFI_SMBIOS_HANDLE handle) {
  return PlatformServiceCall("Smbios.Remove", __builtin_return_address(0), [&]() -> EFI_STATUS {
    if (This == nullptr) return EFI_INVALID_PARAMETER;
    return From(This).Remove(handle);
  });
}

EFI_STATUS EFIAPI SmbiosTable::GetNextEntry(const EFI_SMBIOS_PROTOCOL* This, EFI_SMBIOS_HANDLE* handle,
                                            EFI_SMBIOS_TYPE* type, EFI_SMBIOS_TABLE_HEADER** record,
                                            EFI_HANDLE* producer) {
  return PlatformServiceCall("Smbios.GetNext", __builtin_return_address(0), [&]() -> EFI_STATUS {
    if (This == nullptr) return EFI_INVALID_PARAMETER;
    return From(This).GetNext(handle, type, record, producer);
  });
}

}  // namespace sim
