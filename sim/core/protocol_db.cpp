/*
 * Implements the handle and protocol database. Each handle keeps its interfaces in install order,
 * each protocol keeps the handles that carry it in install order, and each registration queues
 * handles for a protocol notification. Callers name handles by tokens from Tokens; by_token_ maps
 * a token to the serial key of its entry in handles_, and the two maps are always updated
 * together. Installs and reinstalls hold TPL_NOTIFY through NotifyLevel, and every removal goes
 * through RemoveInterface. A handle is deleted as soon as its last interface goes, so no live
 * handle is ever empty. Arrays returned to callers are pool allocations charged to the current
 * owner.
 */
#include "sim/core/protocol_db.h"

#include <algorithm>
#include <cstring>

#include "sim/core/device_path_walk.h"
#include "support/uefi/guids.h"

namespace sim {

namespace {

// Raises to TPL_NOTIFY for the span of a database change and restores on exit, which
// runs the notifications the change queued.
class NotifyLevel {
 public:
  // The level is raised only from below TPL_NOTIFY, and the destructor tests the same condition. A
  // change made while already at or above TPL_NOTIFY therefore leaves the level untouched.
  explicit NotifyLevel(EventModel& events) : events_(events), old_(events.CurrentTpl()) {
    if (old_ < TPL_NOTIFY) events_.Raise(TPL_NOTIFY);
  }
  ~NotifyLevel() {
    if (old_ < TPL_NOTIFY) events_.Restore(old_);
  }
  // Copying is disabled so that exactly one object restores the saved level.
  NotifyLevel(const NotifyLevel&) = delete;
  NotifyLevel& operator=(const NotifyLevel&) = delete;

 private:
  EventModel& events_;
  EFI_TPL old_;
};

// This value is used two ways: as a mask meaning "either bit is set", and as the exact attribute
// value of an exclusive by-driver open in OpenProtocol's switch.
constexpr UINT32 kByDriverExclusive = EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE;

}  // namespace

// Only references are stored, so all four collaborators must outlive the database.
ProtocolDatabase::ProtocolDatabase(EventModel& events, MemoryModel& memory, Tokens& tokens, OwnerRegistry& owners)
    : events_(events), memory_(memory), tokens_(tokens), owners_(owners) {}

ProtocolDatabase::~ProtocolDatabase() = default;

// A null token finds nothing. at() cannot throw here because NewHandle and DeleteHandle always add
// and erase the by_token_ and handles_ entries together.
ProtocolDatabase::Handle* ProtocolDatabase::FindHandle(EFI_HANDLE token) {
  if (token == nullptr) return nullptr;
  auto it = by_token_.find(token);
  return it == by_token_.end() ? nullptr : &handles_.at(it->second);
}

// This is a linear scan. InstallItems refuses a GUID that is already present, so a handle carries
// at most one interface per protocol and the first match is the only one.
ProtocolDatabase::Interface* ProtocolDatabase::FindInterface(Handle& handle, const EFI_GUID& protocol) {
  for (Interface& interface : handle.interfaces)
    if (interface.protocol->guid == protocol) return &interface;
  return nullptr;
}

// Protocol entries are only ever appended, never removed. Because each is held by unique_ptr, the
// Protocol pointers kept in interfaces and registrations stay valid as the vector grows.
ProtocolDatabase::Protocol* ProtocolDatabase::FindProtocol(const EFI_GUID& protocol) {
  for (auto& entry : protocols_)
    if (entry->guid == protocol) return entry.get();
  return nullptr;
}

// An entry is created on first use with no handles. RegisterProtocolNotify also calls this, so a
// notification can be registered for a protocol that has never been installed.
ProtocolDatabase::Protocol& ProtocolDatabase::ProtocolFor(const EFI_GUID& protocol) {
  if (Protocol* found = FindProtocol(protocol)) return *found;
  protocols_.push_back(std::make_unique<Protocol>(Protocol{protocol, {}}));
  return *protocols_.back();
}

// Registration keys are matched by pointer identity only.
ProtocolDatabase::Registration* ProtocolDatabase::FindRegistration(void* token) {
  for (auto& registration : registrations_)
    if (registration->token == token) return registration.get();
  return nullptr;
}

// Serials only ever increase, so iterating handles_ visits handles in creation order. If Tokens
// cannot supply a token, the call returns null and changes nothing.
ProtocolDatabase::Handle* ProtocolDatabase::NewHandle() {
  void* token = tokens_.New();
  if (token == nullptr) return nullptr;
  const std::uint64_t serial = next_serial_++;
  Handle& handle = handles_[serial];
  handle.token = token;
  by_token_[token] = serial;
  return &handle;
}

// The token is copied first because erasing from handles_ destroys `handle`. Callers must not
// touch the reference afterwards. Precondition: the handle is live.
void ProtocolDatabase::DeleteHandle(Handle& handle) {
  EFI_HANDLE token = handle.token;
  auto it = by_token_.find(token);
  handles_.erase(it->second);
  by_token_.erase(it);
  tokens_.Delete(token);
}

// Both positions are recorded before erasing so that RestoreInterface can undo the removal.
// Example: interfaces [A,B,C] with index 1 gives handlePosition 1, and a protocol list
// [h0,this,h2] gives protocolPosition 1. The handle is also purged from every registration queue
// for this protocol; RestoreInterface does not requeue it.
ProtocolDatabase::Removed ProtocolDatabase::RemoveInterface(Handle& handle, std::size_t index) {
  Protocol* protocol = handle.interfaces[index].protocol;
  auto position = std::find(protocol->handles.begin(), protocol->handles.end(), handle.token);
  Removed removed{protocol, std::move(handle.interfaces[index]), index,
                  static_cast<std::size_t>(position - protocol->handles.begin())};
  protocol->handles.erase(position);
  handle.interfaces.erase(handle.interfaces.begin() + static_cast<std::ptrdiff_t>(index));
  for (auto& registration : registrations_) {
    if (registration->protocol != protocol) continue;
    auto& fresh = registration->fresh;
    fresh.erase(std::remove(fresh.begin(), fresh.end(), handle.token), fresh.end());
  }
  return removed;
}

// Positions are clamped to the current sizes. Restoring in the reverse order of removal brings
// back the exact order. Trace: from [A,B,C], remove B at 1 giving [A,C], then C at 1 giving [A].
// Restore C at 1 giving [A,C], then B at 1 giving [A,B,C].
void ProtocolDatabase::RestoreInterface(Handle& handle, Removed removed) {
  auto& handles = removed.protocol->handles;
  handles.insert(handles.begin() + static_cast<std::ptrdiff_t>(std::min(removed.protocolPosition, handles.size())),
                 handle.token);
  auto& interfaces = handle.interfaces;
  interfaces.insert(
      interfaces.begin() + static_cast<std::ptrdiff_t>(std::min(removed.handlePosition, interfaces.size())),
      std::move(removed.interface));
}

// Every registration for this protocol queues the handle and has its event signalled. No duplicate
// check is made, so a reinstall queues the handle again.
void ProtocolDatabase::Announce(Protocol& protocol, EFI_HANDLE handle) {
  // Collect first: a notification may register or close while we signal.
  std::vector<EFI_EVENT> toSignal;
  for (auto& registration : registrations_) {
    if (registration->protocol != &protocol) continue;
    registration->fresh.push_back(handle);
    toSignal.push_back(registration->event);
  }
  for (EFI_EVENT event : toSignal) (void)events_.Signal(event);  // a closed event was unregistered already
}

// Only by-driver or exclusive opens block an uninstall or reinstall. Get, by-handle, test and
// child-controller opens do not.
bool ProtocolDatabase::DriverOpened(const Interface& interface) {
  for (const Open& open : interface.opens)
    if ((open.attributes & kByDriverExclusive) != 0) return true;
  return false;
}

// A match is a byte-for-byte comparison over the body size that DevicePathBodySize reports. A path
// whose size cannot be determined counts as not installed. The FindHandle and FindInterface
// results are dereferenced directly because each handle on the device path list carries that
// interface until RemoveInterface drops it from the list.
bool ProtocolDatabase::DevicePathInstalled(const EFI_DEVICE_PATH_PROTOCOL* path) {
  std::uint64_t size = 0;
  if (!DevicePathBodySize(path, &size)) return false;
  Protocol* paths = FindProtocol(kDevicePathProtocolGuid);
  if (paths == nullptr) return false;
  for (EFI_HANDLE token : paths->handles) {
    const auto* other = static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(
        FindInterface(*FindHandle(token), kDevicePathProtocolGuid)->interface);
    std::uint64_t otherSize = 0;
    if (DevicePathBodySize(other, &otherSize) && otherSize == size && std::memcmp(other, path, size) == 0) return true;
  }
  return false;
}

EFI_STATUS ProtocolDatabase::Install(EFI_HANDLE* handle, const EFI_GUID* protocol, EFI_INTERFACE_TYPE type,
                                     void* interface) {
  // The single-interface install skips the duplicate device path check.
  if (handle == nullptr || protocol == nullptr || type != EFI_NATIVE_INTERFACE) return EFI_INVALID_PARAMETER;
  return InstallItems(handle, {Item{protocol, interface}}, false);
}

EFI_STATUS ProtocolDatabase::InstallMultiple(EFI_HANDLE* handle, const std::vector<Item>& items) {
  if (handle == nullptr) return EFI_INVALID_PARAMETER;
  return InstallItems(handle, items, true);
}

// Every pointer is checked before anything changes, so a null GUID leaves no partial state. A
// non-null *handle must be a live handle. The duplicate-path check runs only when a new handle
// would be created.
EFI_STATUS ProtocolDatabase::InstallItems(EFI_HANDLE* handle, const std::vector<Item>& items, bool refuseSamePath) {
  for (const Item& item : items)
    if (item.protocol == nullptr) return EFI_INVALID_PARAMETER;
  Handle* target = nullptr;
  if (*handle != nullptr && (target = FindHandle(*handle)) == nullptr) return EFI_INVALID_PARAMETER;
  if (target == nullptr && refuseSamePath) {
    for (const Item& item : items) {
      if (*item.protocol == kDevicePathProtocolGuid &&
          DevicePathInstalled(static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(item.interface)))
        return EFI_ALREADY_STARTED;
    }
  }
  // An empty list succeeds without creating a handle and leaves *handle unchanged.
  if (items.empty()) return EFI_SUCCESS;

  // The level is raised before the first change so that signals from Announce wait until this
  // object is destroyed on return.
  NotifyLevel level(events_);
  const bool created = target == nullptr;
  // If NewHandle fails, nothing has been added yet, so returning directly is enough.
  if (created && (target = NewHandle()) == nullptr) return EFI_OUT_OF_RESOURCES;
  std::size_t done = 0;
  for (; done < items.size(); ++done) {
    const Item& item = items[done];
    // This stops on a GUID that is already on the handle, including one added earlier in the same
    // list. Example: Beta, Beta on a new handle stops with done=1. One interface is removed and
    // the new handle is deleted.
    if (FindInterface(*target, *item.protocol) != nullptr) break;
    Protocol& entry = ProtocolFor(*item.protocol);
    target->interfaces.push_back(Interface{&entry, item.interface, {}});
    entry.handles.push_back(target->token);
  }
  // The interfaces just added sit at the end of the list, so removing the last one `done` times
  // undoes exactly them. Announce runs only after every item is in place, so no notification sees
  // a half-installed set, and FindProtocol cannot fail there because ProtocolFor created each
  // entry.
  if (done != items.size()) {
    // Roll back in reverse order; the handle goes away if this call created it.
    while (done-- > 0) RemoveInterface(*target, target->interfaces.size() - 1);
    if (created) DeleteHandle(*target);
    return EFI_INVALID_PARAMETER;
  }
  *handle = target->token;
  // Notifications are queued now and run when the TPL drops at the end of the call.
  for (const Item& item : items) Announce(*FindProtocol(*item.protocol), target->token);
  return EFI_SUCCESS;
}

// The caller must name the current interface pointer. Non-driver opens stay recorded against the
// swapped pointer, and the handle is queued again for every registration on the protocol.
EFI_STATUS ProtocolDatabase::Reinstall(EFI_HANDLE handle, const EFI_GUID* protocol, void* oldInterface,
                                       void* newInterface) {
  Handle* target = FindHandle(handle);
  if (target == nullptr || protocol == nullptr) return EFI_INVALID_PARAMETER;
  Interface* interface = FindInterface(*target, *protocol);
  if (interface == nullptr || interface->interface != oldInterface) return EFI_NOT_FOUND;
  if (DriverOpened(*interface)) return EFI_ACCESS_DENIED;
  NotifyLevel level(events_);
  interface->interface = newInterface;
  Announce(*interface->protocol, handle);
  return EFI_SUCCESS;
}

// Unlike install, this path neither raises the TPL nor announces anything. When the last interface
// goes, the handle token becomes unknown.
EFI_STATUS ProtocolDatabase::Uninstall(EFI_HANDLE handle, const EFI_GUID* protocol, void* interface) {
  Handle* target = FindHandle(handle);
  if (target == nullptr || protocol == nullptr) return EFI_INVALID_PARAMETER;
  Interface* found = FindInterface(*target, *protocol);
  if (found == nullptr || found->interface != interface) return EFI_NOT_FOUND;
  if (DriverOpened(*found)) return EFI_ACCESS_DENIED;
  RemoveInterface(*target, static_cast<std::size_t>(found - target->interfaces.data()));
  if (target->interfaces.empty()) DeleteHandle(*target);
  return EFI_SUCCESS;
}

// All GUIDs are checked first, then interfaces are removed in list order. Any missing, mismatched
// or driver-held item restores everything and reports EFI_INVALID_PARAMETER, whatever the reason.
EFI_STATUS ProtocolDatabase::UninstallMultiple(EFI_HANDLE handle, const std::vector<Item>& items) {
  Handle* target = FindHandle(handle);
  if (target == nullptr) return EFI_INVALID_PARAMETER;
  for (const Item& item : items)
    if (item.protocol == nullptr) return EFI_INVALID_PARAMETER;
  std::vector<Removed> removed;
  for (const Item& item : items) {
    Interface* found = FindInterface(*target, *item.protocol);
    if (found == nullptr || found->interface != item.interface || DriverOpened(*found)) {
      // Put back what this call removed, most recent first, at the old positions.
      while (!removed.empty()) {
        RestoreInterface(*target, std::move(removed.back()));
        removed.pop_back();
      }
      return EFI_INVALID_PARAMETER;
    }
    // The index is taken before the erase, which invalidates `found`.
    removed.push_back(RemoveInterface(*target, static_cast<std::size_t>(found - target->interfaces.data())));
  }
  if (target->interfaces.empty()) DeleteHandle(*target);
  return EFI_SUCCESS;
}

// This records a BY_HANDLE_PROTOCOL open with a null agent and a null controller. Repeated calls
// raise the count of that one entry.
EFI_STATUS ProtocolDatabase::HandleProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, void** interface) {
  return OpenProtocol(handle, protocol, interface, nullptr, nullptr, EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL);
}

EFI_STATUS ProtocolDatabase::OpenProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, void** interface,
                                          EFI_HANDLE agent, EFI_HANDLE controller, UINT32 attributes) {
  if (protocol == nullptr) return EFI_INVALID_PARAMETER;
  // Only TEST_PROTOCOL may pass a null output. Otherwise the output is cleared up front, so every
  // later failure leaves it null.
  if (attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
    if (interface == nullptr) return EFI_INVALID_PARAMETER;
    *interface = nullptr;
  }
  Handle* target = FindHandle(handle);
  if (target == nullptr) return EFI_INVALID_PARAMETER;
  // Attributes must equal one of the listed values exactly; any other combination is rejected.
  // Agent and controller must be live handles where the case requires them.
  switch (attributes) {
    case EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL:
    case EFI_OPEN_PROTOCOL_GET_PROTOCOL:
    case EFI_OPEN_PROTOCOL_TEST_PROTOCOL:
      break;
    case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
      if (!IsHandle(agent) || !IsHandle(controller) || controller == handle) return EFI_INVALID_PARAMETER;
      break;
    case EFI_OPEN_PROTOCOL_BY_DRIVER:
    case kByDriverExclusive:
      if (!IsHandle(agent) || !IsHandle(controller)) return EFI_INVALID_PARAMETER;
      break;
    case EFI_OPEN_PROTOCOL_EXCLUSIVE:
      if (!IsHandle(agent)) return EFI_INVALID_PARAMETER;
      break;
    default:
      return EFI_INVALID_PARAMETER;
  }
  Interface* found = FindInterface(*target, *protocol);
  if (found == nullptr) return EFI_UNSUPPORTED;

  // Exclusive and by-driver opens conflict as UEFI describes; a conflicting
  // by-driver open is refused rather than disconnected (drivers are not modelled).
  if ((attributes & kByDriverExclusive) != 0) {
    // The first existing exclusive or by-driver open decides the outcome. The same agent with
    // identical attributes (other than plain EXCLUSIVE) gets the interface and
    // EFI_ALREADY_STARTED, and everything else gets EFI_ACCESS_DENIED. Controllers are not
    // compared.
    for (const Open& open : found->opens) {
      const bool openExclusive = (open.attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE) != 0;
      const bool openByDriver = (open.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0;
      if (!openExclusive && !openByDriver) continue;
      if (open.agent == agent && open.attributes == attributes && attributes != EFI_OPEN_PROTOCOL_EXCLUSIVE) {
        *interface = found->interface;
        return EFI_ALREADY_STARTED;
      }
      return EFI_ACCESS_DENIED;
    }
  }
  // A test open returns success without recording anything.
  if (attributes == EFI_OPEN_PROTOCOL_TEST_PROTOCOL) return EFI_SUCCESS;
  *interface = found->interface;
  // Opens with the same agent, controller and attributes share one counted entry. Different
  // attributes get separate entries.
  for (Open& open : found->opens) {
    if (open.agent == agent && open.controller == controller && open.attributes == attributes) {
      ++open.count;
      return EFI_SUCCESS;
    }
  }
  found->opens.push_back(Open{agent, controller, attributes, 1});
  return EFI_SUCCESS;
}

// A null controller is allowed and matches only opens recorded with a null controller.
EFI_STATUS ProtocolDatabase::CloseProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, EFI_HANDLE agent,
                                           EFI_HANDLE controller) {
  Handle* target = FindHandle(handle);
  if (target == nullptr || protocol == nullptr || !IsHandle(agent)) return EFI_INVALID_PARAMETER;
  if (controller != nullptr && !IsHandle(controller)) return EFI_INVALID_PARAMETER;
  Interface* found = FindInterface(*target, *protocol);
  if (found == nullptr) return EFI_NOT_FOUND;
  auto& opens = found->opens;
  const auto before = opens.size();
  // Every open of this agent and controller pair is dropped, whatever its attributes or count. An
  // entry with a count of 2 goes in one call.
  opens.erase(std::remove_if(opens.begin(), opens.end(),
                             [&](const Open& open) { return open.agent == agent && open.controller == controller; }),
              opens.end());
  return opens.size() == before ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::OpenProtocolInformation(EFI_HANDLE handle, const EFI_GUID* protocol,
                                                     EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** entries, UINTN* count) {
  Handle* target = FindHandle(handle);
  if (target == nullptr || protocol == nullptr || entries == nullptr || count == nullptr) return EFI_INVALID_PARAMETER;
  Interface* found = FindInterface(*target, *protocol);
  if (found == nullptr) return EFI_NOT_FOUND;
  const std::size_t n = found->opens.size();
  void* buffer = nullptr;
  // At least one entry is allocated, so an interface with no opens still yields a buffer to free,
  // with a count of 0. The caller frees it with FreePool.
  const UINTN bytes = (n == 0 ? 1 : n) * sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY);
  if (EfiError(memory_.AllocatePool(EfiBootServicesData, bytes, &buffer, owners_.CurrentOwner())))
    return EFI_OUT_OF_RESOURCES;
  auto* out = static_cast<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY*>(buffer);
  for (std::size_t i = 0; i < n; ++i) {
    const Open& open = found->opens[i];
    out[i] = EFI_OPEN_PROTOCOL_INFORMATION_ENTRY{open.agent, open.controller, open.attributes, open.count};
  }
  *entries = out;
  *count = n;
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::ProtocolsPerHandle(EFI_HANDLE handle, EFI_GUID*** protocols, UINTN* count) {
  Handle* target = FindHandle(handle);
  if (target == nullptr || protocols == nullptr || count == nullptr) return EFI_INVALID_PARAMETER;
  const std::size_t n = target->interfaces.size();
  void* buffer = nullptr;
  // n is at least 1 because empty handles are always deleted.
  if (EfiError(memory_.AllocatePool(EfiBootServicesData, n * sizeof(EFI_GUID*), &buffer, owners_.CurrentOwner())))
    return EFI_OUT_OF_RESOURCES;
  auto* out = static_cast<EFI_GUID**>(buffer);
  // The GUIDs live as long as the core, so the caller only frees the array.
  for (std::size_t i = 0; i < n; ++i) out[i] = &target->interfaces[i].protocol->guid;
  *protocols = out;
  *count = n;
  return EFI_SUCCESS;
}

EFI_HANDLE ProtocolDatabase::PeekFresh(Registration& registration) {
  // Handles that lost the protocol since they were queued are dropped.
  while (!registration.fresh.empty()) {
    Handle* handle = FindHandle(registration.fresh.front());
    if (handle != nullptr && FindInterface(*handle, registration.protocol->guid) != nullptr)
      return registration.fresh.front();
    registration.fresh.pop_front();
  }
  return nullptr;
}

// ByProtocol copies the protocol's list, which is in install order. ByRegisterNotify yields at
// most one handle and pops it only after a successful copy, so EFI_BUFFER_TOO_SMALL leaves it
// queued for the retry.
EFI_STATUS ProtocolDatabase::LocateHandle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol, void* key,
                                          UINTN* bufferSize, EFI_HANDLE* buffer) {
  if (bufferSize == nullptr) return EFI_INVALID_PARAMETER;
  std::vector<EFI_HANDLE> found;
  Registration* registration = nullptr;
  switch (type) {
    case AllHandles:
      for (const auto& [serial, handle] : handles_) found.push_back(handle.token);
      break;
    case ByProtocol: {
      if (protocol == nullptr) return EFI_INVALID_PARAMETER;
      if (Protocol* entry = FindProtocol(*protocol)) found = entry->handles;
      break;
    }
    case ByRegisterNotify: {
      registration = FindRegistration(key);
      if (registration == nullptr) return EFI_INVALID_PARAMETER;
      // One new handle per call; it leaves the queue only once it was returned.
      if (EFI_HANDLE next = PeekFresh(*registration)) found.push_back(next);
      break;
    }
    default:
      return EFI_INVALID_PARAMETER;
  }
  // The checks run in a fixed order. Nothing found resets the size to 0. The size check comes
  // before the null-buffer check, so a call with size 0 and no buffer probes the needed size,
  // which LocateHandleBuffer relies on.
  const UINTN needed = found.size() * sizeof(EFI_HANDLE);
  if (found.empty()) {
    *bufferSize = 0;
    return EFI_NOT_FOUND;
  }
  if (*bufferSize < needed) {
    *bufferSize = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;
  std::copy(found.begin(), found.end(), buffer);
  *bufferSize = needed;
  // This pops the handle that PeekFresh left at the front.
  if (registration != nullptr) registration->fresh.pop_front();
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol, void* key,
                                                UINTN* count, EFI_HANDLE** buffer) {
  // This runs two passes. The probe passes size 0 and no buffer. Any status other than
  // EFI_BUFFER_TOO_SMALL, including EFI_NOT_FOUND, is returned as is, and the probe consumes no
  // queued notification.
  if (count == nullptr || buffer == nullptr) return EFI_INVALID_PARAMETER;
  *count = 0;
  *buffer = nullptr;
  UINTN size = 0;
  EFI_STATUS status = LocateHandle(type, protocol, key, &size, nullptr);
  if (status != EFI_BUFFER_TOO_SMALL) return status;
  void* array = nullptr;
  if (EfiError(memory_.AllocatePool(EfiBootServicesData, size, &array, owners_.CurrentOwner())))
    return EFI_OUT_OF_RESOURCES;
  // The filled array is counted by the size the second pass reports. On failure the array is freed
  // and the outputs stay null.
  status = LocateHandle(type, protocol, key, &size, static_cast<EFI_HANDLE*>(array));
  if (EfiError(status)) {
    (void)memory_.FreePool(array);  // ours, just allocated
    return status;
  }
  *buffer = static_cast<EFI_HANDLE*>(array);
  *count = size / sizeof(EFI_HANDLE);
  return EFI_SUCCESS;
}

// Without a registration, the first handle in install order wins. With one, the registration must
// be for this same protocol, and one queued handle is consumed.
EFI_STATUS ProtocolDatabase::LocateProtocol(const EFI_GUID* protocol, void* registration, void** interface) {
  if (protocol == nullptr || interface == nullptr) return EFI_INVALID_PARAMETER;
  *interface = nullptr;
  Protocol* entry = FindProtocol(*protocol);
  if (entry == nullptr) return EFI_NOT_FOUND;
  EFI_HANDLE handle = nullptr;
  if (registration != nullptr) {
    Registration* found = FindRegistration(registration);
    if (found == nullptr || found->protocol != entry) return EFI_NOT_FOUND;
    handle = PeekFresh(*found);
    if (handle != nullptr) found->fresh.pop_front();
  } else if (!entry->handles.empty()) {
    handle = entry->handles.front();
  }
  if (handle == nullptr) return EFI_NOT_FOUND;
  *interface = FindInterface(*FindHandle(handle), *protocol)->interface;
  return EFI_SUCCESS;
}

// Only handles that carry both `protocol` and a device path are candidates. Matching compares raw
// bytes over each candidate's body size. Example: for query PciRoot/Pci(1,0)/Usb(3)/Usb(1) with
// bridge PciRoot/Pci(1,0), the 12+6 body bytes match and the cursor advances 18 bytes.
EFI_STATUS ProtocolDatabase::LocateDevicePath(const EFI_GUID* protocol, EFI_DEVICE_PATH_PROTOCOL** path,
                                              EFI_HANDLE* device) {
  if (protocol == nullptr || path == nullptr || *path == nullptr || device == nullptr) return EFI_INVALID_PARAMETER;
  std::uint64_t sourceSize = 0;
  if (!DevicePathBodySize(*path, &sourceSize)) return EFI_INVALID_PARAMETER;
  Protocol* entry = FindProtocol(*protocol);
  if (entry == nullptr) return EFI_NOT_FOUND;

  // The handle whose whole device path is the longest prefix of the caller's path;
  // the first in install order wins a tie.
  EFI_HANDLE best = nullptr;
  std::uint64_t bestSize = 0;
  for (EFI_HANDLE token : entry->handles) {
    Interface* pathInterface = FindInterface(*FindHandle(token), kDevicePathProtocolGuid);
    if (pathInterface == nullptr) continue;
    const auto* candidate = static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(pathInterface->interface);
    std::uint64_t size = 0;
    if (!DevicePathBodySize(candidate, &size) || size > sourceSize) continue;
    if (std::memcmp(candidate, *path, size) != 0) continue;
    // The strict comparison keeps the earlier handle when sizes are equal.
    if (best == nullptr || size > bestSize) {
      best = token;
      bestSize = size;
    }
  }
  if (best == nullptr) return EFI_NOT_FOUND;
  *device = best;
  *path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<UINT8*>(*path) + bestSize);
  return EFI_SUCCESS;
}

// A null event means unregister. *registration must then be a live registration token, which goes
// back to Tokens. The protocol entry stays.
EFI_STATUS ProtocolDatabase::RegisterProtocolNotify(const EFI_GUID* protocol, EFI_EVENT event, void** registration) {
  if (protocol == nullptr || registration == nullptr) return EFI_INVALID_PARAMETER;
  if (event == nullptr) {
    for (auto it = registrations_.begin(); it != registrations_.end(); ++it) {
      if ((*it)->token != *registration) continue;
      tokens_.Delete((*it)->token);
      registrations_.erase(it);
      return EFI_SUCCESS;
    }
    return EFI_INVALID_PARAMETER;
  }
  // A new registration starts with an empty queue, so handles installed earlier are never reported
  // through it.
  if (!events_.IsEvent(event)) return EFI_INVALID_PARAMETER;
  void* token = tokens_.New();
  if (token == nullptr) return EFI_OUT_OF_RESOURCES;
  registrations_.push_back(std::make_unique<Registration>(Registration{token, &ProtocolFor(*protocol), event, {}}));
  *registration = token;
  return EFI_SUCCESS;
}

// Handles are visited in creation order and each handle's interfaces in install order.
void ProtocolDatabase::ForEachInterface(const std::function<void(const void*)>& visit) const {
  for (const auto& [serial, handle] : handles_)
    for (const Interface& interface : handle.interfaces)
      if (interface.interface != nullptr) visit(interface.interface);
}

// Matches are collected first because removing interfaces and deleting handles would invalidate
// the loops over handles_. Opens, TPL and notifications are ignored. Looking up by GUID again
// finds the same interface because a handle carries one per GUID.
std::size_t ProtocolDatabase::UninstallWhere(const std::function<bool(const void*)>& match) {
  std::vector<std::pair<EFI_HANDLE, Protocol*>> doomed;
  for (auto& [serial, handle] : handles_)
    for (Interface& interface : handle.interfaces)
      if (interface.interface != nullptr && match(interface.interface))
        doomed.emplace_back(handle.token, interface.protocol);
  for (auto [token, protocol] : doomed) {
    Handle& handle = *FindHandle(token);
    Interface* interface = FindInterface(handle, protocol->guid);
    RemoveInterface(handle, static_cast<std::size_t>(interface - handle.interfaces.data()));
    if (handle.interfaces.empty()) DeleteHandle(handle);
  }
  return doomed.size();
}

// Every registration on the event is removed and its token freed. Afterwards the key is unknown,
// so a ByRegisterNotify lookup returns EFI_INVALID_PARAMETER.
void ProtocolDatabase::OnEventClosed(EFI_EVENT event) {
  for (auto it = registrations_.begin(); it != registrations_.end();) {
    if ((*it)->event == event) {
      tokens_.Delete((*it)->token);
      it = registrations_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace sim
