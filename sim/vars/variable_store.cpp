/*
 * Keeps every variable in memory in a map ordered by name and then GUID, with a byte-usage counter
 * for each storage class. Open fills the map and counters from VariableDatabase. Write checks a
 * change, commits it to the database for any class that is not volatile, and only then updates the
 * map and used_, so a failed commit leaves both as they were. Once runtime_phase_ is set,
 * variables without runtime access are hidden from Get, GetNextName and Write.
 */
#include "sim/vars/variable_store.h"

#include <algorithm>
#include <cstring>

namespace sim {
namespace {

// The enum order (non-volatile, volatile, hardware error) indexes used_.
int ClassIndex(StorageClass storage) { return static_cast<int>(storage); }

}  // namespace

// Orders by name and then by raw GUID bytes; GetNextName and List walk variables in this order.
bool VariableStore::KeyLess::operator()(const Key& a, const Key& b) const {
  if (a.name != b.name) return a.name < b.name;
  return std::memcmp(&a.guid, &b.guid, sizeof(EFI_GUID)) < 0;
}

std::unique_ptr<VariableStore> VariableStore::Open(const std::string& path, const VariableLimits& limits,
                                                   std::string* error) {
  std::unique_ptr<VariableDatabase> db = VariableDatabase::Open(path, error);
  if (!db) return nullptr;
  std::vector<StoredVariable> stored;
  std::string why;
  if (!db->LoadAll(&stored, &why)) {
    if (error) *error = path + ": " + why;
    return nullptr;
  }
  std::unique_ptr<VariableStore> store(new VariableStore(std::move(db), limits));
  for (StoredVariable& v : stored) {
    StorageClass storage = StorageClassOf(v.attributes);
    // Limits may have shrunk since the variable was written; it stays readable, and writes
    // that would grow the class further are refused.
    store->used_[ClassIndex(storage)] += VariableFootprint(v.name.size(), v.data.size());
    // The table's primary key makes each (name, guid) unique, so emplace never finds a duplicate
    // here.
    store->variables_.emplace(Key{std::move(v.name), v.guid}, Entry{v.attributes, std::move(v.data)});
  }
  return store;
}

VariableStore::VariableStore(std::unique_ptr<VariableDatabase> db, const VariableLimits& limits)
    : db_(std::move(db)), limits_(limits) {}

VariableStore::~VariableStore() = default;

bool VariableStore::Visible(const Entry& entry) const {
  // Before the runtime phase every variable is visible.
  return !runtime_phase_ || (entry.attributes & EFI_VARIABLE_RUNTIME_ACCESS);
}

std::size_t VariableStore::NameScanLimit() const {
  // No stored name can be longer than the largest variable allowed, so a name is never
  // read further than that, terminator included.
  UINT64 largest = std::max(limits_.max_variable_size, limits_.max_hardware_error_variable_size);
  // If the larger limit is 1024 bytes, names are scanned for at most 512 units.
  return static_cast<std::size_t>(largest / sizeof(CHAR16));
}

UINT64 VariableStore::MaxVariableSize(StorageClass storage) const {
  return storage == StorageClass::kHardwareError ? limits_.max_hardware_error_variable_size : limits_.max_variable_size;
}

UINT64 VariableStore::MaxStorageSize(StorageClass storage) const {
  switch (storage) {
    case StorageClass::kNonVolatile:
      return limits_.max_storage_size;
    case StorageClass::kVolatile:
      return limits_.max_volatile_storage_size;
    case StorageClass::kHardwareError:
      return limits_.max_hardware_error_storage_size;
  }
  // Reached only by a value outside the three enumerators.
  return 0;
}

EFI_STATUS VariableStore::Get(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes, UINTN* data_size,
                              void* data) const {
  if (name == nullptr || guid == nullptr || data_size == nullptr) return EFI_INVALID_PARAMETER;
  // A name without a terminator within the scan limit is longer than any stored one.
  std::optional<std::u16string> key_name = ReadBoundedName(name, NameScanLimit());
  // A name too long to be stored cannot exist, so the answer is EFI_NOT_FOUND rather than a
  // parameter error.
  if (!key_name) return EFI_NOT_FOUND;
  auto it = variables_.find(Key{std::move(*key_name), *guid});
  if (it == variables_.end() || !Visible(it->second)) return EFI_NOT_FOUND;
  const Entry& entry = it->second;
  // The attributes are returned with EFI_BUFFER_TOO_SMALL as well as with EFI_SUCCESS.
  if (attributes != nullptr) *attributes = entry.attributes;
  // The size is compared before data is checked for null. Stored values are never empty, so a
  // size-0 query with null data gets EFI_BUFFER_TOO_SMALL and the size it needs.
  if (*data_size < entry.data.size()) {
    *data_size = entry.data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (data == nullptr) return EFI_INVALID_PARAMETER;
  std::memcpy(data, entry.data.data(), entry.data.size());
  *data_size = entry.data.size();
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::Set(const CHAR16* name, const EFI_GUID* guid, UINT32 attributes, UINTN data_size,
                              const void* data) {
  if (name == nullptr || guid == nullptr) return EFI_INVALID_PARAMETER;
  if (data_size != 0 && data == nullptr) return EFI_INVALID_PARAMETER;
  std::optional<std::u16string> key_name = ReadBoundedName(name, NameScanLimit());
  // An empty name is refused here, whereas GetNextName treats one as the start of the walk.
  if (!key_name || key_name->empty()) return EFI_INVALID_PARAMETER;
  return Write(Key{std::move(*key_name), *guid}, attributes,
               std::span<const UINT8>(static_cast<const UINT8*>(data), data_size), runtime_phase_);
}

EFI_STATUS VariableStore::Seed(std::u16string_view name, const EFI_GUID& guid, UINT32 attributes,
                               std::span<const UINT8> data, bool* written) {
  if (written != nullptr) *written = false;
  // A name of NameScanLimit() units or more could not be read back by Get, whose scan must also
  // reach the terminator.
  if (name.empty() || name.find(u'\0') != std::u16string_view::npos || name.size() >= NameScanLimit()) {
    return EFI_INVALID_PARAMETER;
  }
  // Attributes 0 or no data would ask for a deletion, which is no factory value.
  if (attributes == 0 || data.empty()) return EFI_INVALID_PARAMETER;
  Key key{std::u16string(name), guid};
  // A variable that already exists is kept as it is, and *written stays false.
  if (variables_.count(key) != 0) return EFI_SUCCESS;
  EFI_STATUS status = Write(std::move(key), attributes, data, /*runtime_phase=*/false);
  if (status == EFI_SUCCESS && written != nullptr) *written = true;
  return status;
}

EFI_STATUS VariableStore::Write(Key key, UINT32 attributes, std::span<const UINT8> data, bool runtime_phase) {
  if (attributes != 0) {
    EFI_STATUS status = CheckAttributeWord(attributes);
    if (status != EFI_SUCCESS) return status;
    // After ExitBootServices a write must carry all of non-volatile, boot-service and runtime
    // access.
    if (runtime_phase && (attributes & kRuntimeWritableAttributes) != kRuntimeWritableAttributes) {
      return EFI_INVALID_PARAMETER;
    }
    status = CheckHardwareErrorIdentity(attributes, key.name, key.guid);
    if (status != EFI_SUCCESS) return status;
  }
  const bool append = (attributes & EFI_VARIABLE_APPEND_WRITE) != 0;
  // Size 0 deletes unless appending; attributes 0 delete whatever the size.
  const bool remove = attributes == 0 || (data.empty() && !append);

  auto it = variables_.find(key);
  const bool exists = it != variables_.end();
  if (exists && runtime_phase) {
    // A boot-service variable still holds its name after ExitBootServices: it cannot be
    // deleted (it is not there for the caller) nor shadowed by a runtime one.
    if (!Visible(it->second)) return remove ? EFI_NOT_FOUND : EFI_INVALID_PARAMETER;
    // A visible volatile variable is read-only in the runtime phase.
    if (!(it->second.attributes & EFI_VARIABLE_NON_VOLATILE)) return EFI_WRITE_PROTECTED;
  }
  // Removes APPEND_WRITE so the attributes can be compared with those stored.
  const UINT32 stored_attributes = attributes & kStoredAttributeMask;

  if (remove) {
    if (!exists) return EFI_NOT_FOUND;
    // A delete that carries attributes must name exactly the stored ones; attributes 0 delete
    // regardless.
    if (attributes != 0 && stored_attributes != it->second.attributes) return EFI_INVALID_PARAMETER;
    return Delete(it);
  }
  if (exists && stored_attributes != it->second.attributes) return EFI_INVALID_PARAMETER;
  if (data.empty()) return EFI_SUCCESS;  // appending nothing changes nothing

  const StorageClass storage = StorageClassOf(stored_attributes);
  const UINT64 max_variable = MaxVariableSize(storage);
  const UINT64 kept = (exists && append) ? it->second.data.size() : 0;
  // Compare before adding so that an absurd caller size cannot wrap around.
  if (data.size() > max_variable || kept > max_variable) return EFI_OUT_OF_RESOURCES;
  const UINT64 new_footprint = VariableFootprint(key.name.size(), kept + data.size());
  // The footprint includes the terminated name: "Keep" with 3 bytes of data is (4 + 1) × 2 + 3 =
  // 13 bytes.
  if (new_footprint > max_variable) return EFI_OUT_OF_RESOURCES;
  const UINT64 old_footprint = exists ? VariableFootprint(key.name.size(), it->second.data.size()) : 0;
  UINT64& used = used_[ClassIndex(storage)];
  // used already includes old_footprint, so the subtraction cannot go below zero.
  const UINT64 used_after = used - old_footprint + new_footprint;
  // A write goes over the limit only if it also grows usage; a replacement that shrinks or keeps
  // the size is allowed even when usage is above a lowered limit.
  if (used_after > MaxStorageSize(storage) && used_after > used) return EFI_OUT_OF_RESOURCES;

  std::vector<UINT8> value;
  value.reserve(kept + data.size());
  // When appending, the old bytes come first and the new bytes follow.
  if (kept != 0) value = it->second.data;
  value.insert(value.end(), data.begin(), data.end());

  // The file first: the in-memory view changes only once the write is committed.
  if (storage != StorageClass::kVolatile && !db_->Put(key.name, key.guid, stored_attributes, value)) {
    return EFI_DEVICE_ERROR;
  }
  used = used_after;
  if (exists) {
    // Attributes stay as they are because they were just checked to be equal.
    it->second.data = std::move(value);
  } else {
    variables_.emplace(std::move(key), Entry{stored_attributes, std::move(value)});
  }
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::Delete(Map::iterator it) {
  const StorageClass storage = StorageClassOf(it->second.attributes);
  // The row is erased from the file before the map and counter change, so a failed erase leaves
  // both in place.
  if (storage != StorageClass::kVolatile && !db_->Erase(it->first.name, it->first.guid)) return EFI_DEVICE_ERROR;
  used_[ClassIndex(storage)] -= VariableFootprint(it->first.name.size(), it->second.data.size());
  variables_.erase(it);
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::GetNextName(UINTN* name_size, CHAR16* name, EFI_GUID* guid) const {
  if (name_size == nullptr || name == nullptr || guid == nullptr) return EFI_INVALID_PARAMETER;
  // The terminator must lie within the caller's buffer.
  std::size_t chars = std::min<UINT64>(*name_size / sizeof(CHAR16), NameScanLimit());
  std::optional<std::u16string> previous = ReadBoundedName(name, chars);
  if (!previous) return EFI_INVALID_PARAMETER;

  Map::const_iterator it = variables_.begin();
  if (!previous->empty()) {
    // An empty previous name starts at the beginning; otherwise the walk resumes just after that
    // key.
    it = variables_.find(Key{std::move(*previous), *guid});
    // The previous name and GUID must be those of a variable the caller can see.
    if (it == variables_.end() || !Visible(it->second)) return EFI_INVALID_PARAMETER;
    ++it;
  }
  while (it != variables_.end() && !Visible(it->second)) ++it;
  if (it == variables_.end()) return EFI_NOT_FOUND;

  const std::u16string& next = it->first.name;
  // "Keep" needs (4 + 1) × 2 = 10 bytes.
  const UINTN needed = (next.size() + 1) * sizeof(CHAR16);
  if (*name_size < needed) {
    *name_size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(name, next.data(), next.size() * sizeof(CHAR16));
  name[next.size()] = u'\0';
  *guid = it->first.guid;
  *name_size = needed;
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::QueryInfo(UINT32 attributes, UINT64* max_storage_size, UINT64* remaining_storage_size,
                                    UINT64* max_variable_size) const {
  if (max_storage_size == nullptr || remaining_storage_size == nullptr || max_variable_size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (attributes == 0) return EFI_INVALID_PARAMETER;
  EFI_STATUS status = CheckAttributeWord(attributes);
  if (status != EFI_SUCCESS) return status;
  if (runtime_phase_ && !(attributes & EFI_VARIABLE_RUNTIME_ACCESS)) return EFI_INVALID_PARAMETER;
  const StorageClass storage = StorageClassOf(attributes);
  const UINT64 total = MaxStorageSize(storage);
  const UINT64 used = used_[ClassIndex(storage)];
  *max_storage_size = total;
  *remaining_storage_size = used < total ? total - used : 0;
  *max_variable_size = MaxVariableSize(storage);
  return EFI_SUCCESS;
}

std::vector<VariableRecord> VariableStore::List() const {
  std::vector<VariableRecord> out;
  out.reserve(variables_.size());
  // Lists every variable in key order, including those hidden in the runtime phase.
  for (const auto& [key, entry] : variables_) out.push_back({key.name, key.guid, entry.attributes, entry.data});
  return out;
}

std::vector<UINT8> VariableStore::Value(std::u16string_view name, const EFI_GUID& guid) const {
  const auto it = variables_.find(Key{std::u16string(name), guid});
  // Stored values are never empty, so an empty result means there is no such variable.
  return it == variables_.end() ? std::vector<UINT8>{} : it->second.data;
}

}  // namespace sim
