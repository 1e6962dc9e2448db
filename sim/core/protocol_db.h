// The handle and protocol database (UEFI 2.10 section 7.3): handles carrying protocol
// interfaces, open-protocol bookkeeping, lookups and protocol notifications.
// Installs and reinstalls run at TPL_NOTIFY, so notification functions at lower
// levels run once the whole operation is complete.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "sim/core/event_model.h"
#include "sim/core/memory_model.h"
#include "sim/core/owner_registry.h"
#include "sim/core/tokens.h"
#include "support/uefi/device_path.h"

namespace sim {

class ProtocolDatabase {
 public:
  struct Item {
    const EFI_GUID* protocol;
    void* interface;
  };

  ProtocolDatabase(EventModel& events, MemoryModel& memory, Tokens& tokens, OwnerRegistry& owners);
  ~ProtocolDatabase();
  ProtocolDatabase(const ProtocolDatabase&) = delete;
  ProtocolDatabase& operator=(const ProtocolDatabase&) = delete;

  EFI_STATUS Install(EFI_HANDLE* handle, const EFI_GUID* protocol, EFI_INTERFACE_TYPE type, void* interface);
  // All or nothing: a failure part-way removes what this call installed. A device
  // path identical to one already installed is refused with EFI_ALREADY_STARTED
  // when the protocols go on a new handle.
  EFI_STATUS InstallMultiple(EFI_HANDLE* handle, const std::vector<Item>& items);
  EFI_STATUS Reinstall(EFI_HANDLE handle, const EFI_GUID* protocol, void* oldInterface, void* newInterface);
  EFI_STATUS Uninstall(EFI_HANDLE handle, const EFI_GUID* protocol, void* interface);
  EFI_STATUS UninstallMultiple(EFI_HANDLE handle, const std::vector<Item>& items);

  EFI_STATUS HandleProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, void** interface);
  EFI_STATUS OpenProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, void** interface, EFI_HANDLE agent,
                          EFI_HANDLE controller, UINT32 attributes);
  EFI_STATUS CloseProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, EFI_HANDLE agent, EFI_HANDLE controller);
  EFI_STATUS OpenProtocolInformation(EFI_HANDLE handle, const EFI_GUID* protocol,
                                     EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** entries, UINTN* count);
  EFI_STATUS ProtocolsPerHandle(EFI_HANDLE handle, EFI_GUID*** protocols, UINTN* count);
  // Every installed non-null interface pointer, without tracing or ownership.
  void ForEachInterface(const std::function<void(const void*)>& visit) const;

  EFI_STATUS LocateHandle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol, void* key, UINTN* bufferSize,
                          EFI_HANDLE* buffer);
  EFI_STATUS LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol, void* key, UINTN* count,
                                EFI_HANDLE** buffer);
  EFI_STATUS LocateProtocol(const EFI_GUID* protocol, void* registration, void** interface);
  EFI_STATUS LocateDevicePath(const EFI_GUID* protocol, EFI_DEVICE_PATH_PROTOCOL** path, EFI_HANDLE* device);
  // Event null with a known *registration removes that registration.
  EFI_STATUS RegisterProtocolNotify(const EFI_GUID* protocol, EFI_EVENT event, void** registration);

  // Removes every interface whose pointer satisfies `match`, open or not (its
  // provider is gone); returns how many.
  std::size_t UninstallWhere(const std::function<bool(const void*)>& match);

  // Drops the registrations of a closed event.
  void OnEventClosed(EFI_EVENT event);
  bool IsHandle(EFI_HANDLE handle) const { return by_token_.count(handle) != 0; }
  std::size_t HandleCount() const { return handles_.size(); }

 private:
  struct Open {
    EFI_HANDLE agent;
    EFI_HANDLE controller;
    UINT32 attributes;
    UINT32 count;
  };
  struct Protocol;
  struct Interface {
    Protocol* protocol;
    void* interface;
    std::vector<Open> opens;
  };
  struct Handle {
    EFI_HANDLE token = nullptr;
    std::vector<Interface> interfaces;
  };
  struct Protocol {
    EFI_GUID guid;
    std::vector<EFI_HANDLE> handles;  // in install order
  };
  struct Registration {
    void* token;
    Protocol* protocol;
    EFI_EVENT event;
    std::deque<EFI_HANDLE> fresh;  // handles installed since registration, not yet returned
  };
  struct Removed {
    Protocol* protocol;
    Interface interface;
    std::size_t handlePosition;
    std::size_t protocolPosition;
  };

  Handle* FindHandle(EFI_HANDLE token);
  Interface* FindInterface(Handle& handle, const EFI_GUID& protocol);
  Protocol* FindProtocol(const EFI_GUID& protocol);
  Protocol& ProtocolFor(const EFI_GUID& protocol);
  Registration* FindRegistration(void* token);
  Handle* NewHandle();
  void DeleteHandle(Handle& handle);
  Removed RemoveInterface(Handle& handle, std::size_t index);
  void RestoreInterface(Handle& handle, Removed removed);
  void Announce(Protocol& protocol, EFI_HANDLE handle);
  bool DevicePathInstalled(const EFI_DEVICE_PATH_PROTOCOL* path);
  // The first handle queued for a registration that still carries its protocol
  // (left in the queue), or null.
  EFI_HANDLE PeekFresh(Registration& registration);
  EFI_STATUS InstallItems(EFI_HANDLE* handle, const std::vector<Item>& items, bool refuseSamePath);
  static bool DriverOpened(const Interface& interface);

  EventModel& events_;
  MemoryModel& memory_;
  Tokens& tokens_;
  OwnerRegistry& owners_;
  std::map<std::uint64_t, Handle> handles_;  // creation order
  std::unordered_map<EFI_HANDLE, std::uint64_t> by_token_;
  std::vector<std::unique_ptr<Protocol>> protocols_;
  std::vector<std::unique_ptr<Registration>> registrations_;
  std::uint64_t next_serial_ = 1;
};

}  // namespace sim
