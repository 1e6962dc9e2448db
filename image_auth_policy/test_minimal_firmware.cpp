/*
 * Installs a heap-allocated State whose system, boot and runtime tables stand in for the globals
 * gST, gBS and gRT while a MinimalFirmware lives, and puts the previous pointers back when it is
 * destroyed. The service functions reach that State only through gState, so they work only during
 * an instance's lifetime, and a second live instance would replace the first one's State.
 * Configuration tables sit in a fixed array. Variables and injected failures sit in maps keyed by
 * name, and a failure wins over a stored value.
 */
#include "image_auth_policy/test_minimal_firmware.h"

#include <cstdlib>
#include <cstring>

#include "support/frame/driver_frame.h"

namespace testsig {
namespace {

// Caps the number of distinct configuration-table GUIDs; installing a ninth new GUID returns
// EFI_OUT_OF_RESOURCES.
constexpr UINTN kMaxTables = 8;

// Created with new State{}, so the table count and every service pointer not assigned in the
// constructor start at zero.
struct State {
  EFI_SYSTEM_TABLE system;
  EFI_BOOT_SERVICES boot;
  EFI_RUNTIME_SERVICES runtime;
  EFI_CONFIGURATION_TABLE tables[kMaxTables];
  std::map<std::u16string, std::vector<std::uint8_t>> variables;
  std::map<std::u16string, EFI_STATUS> failures;
};
State* gState = nullptr;

// The memory type is ignored. A request of zero bytes still asks malloc for one byte, so a success
// returns a real pointer. The matching release is FreePool, or std::free in
// ClearConfigurationTables.
EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE, UINTN size, VOID** buffer) {
  *buffer = std::malloc(size == 0 ? 1 : size);
  return *buffer == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

EFI_STATUS EFIAPI FreePool(VOID* buffer) {
  std::free(buffer);
  return EFI_SUCCESS;
}

// A GUID already present keeps its slot and only gets the new pointer, so the count grows only for
// new GUIDs.
EFI_STATUS EFIAPI InstallConfigurationTable(const EFI_GUID* guid, VOID* table) {
  EFI_SYSTEM_TABLE& st = gState->system;
  for (UINTN i = 0; i < st.NumberOfTableEntries; ++i)
    if (std::memcmp(&gState->tables[i].VendorGuid, guid, sizeof(EFI_GUID)) == 0) {
      gState->tables[i].VendorTable = table;
      return EFI_SUCCESS;
    }
  if (st.NumberOfTableEntries == kMaxTables) return EFI_OUT_OF_RESOURCES;
  gState->tables[st.NumberOfTableEntries++] = EFI_CONFIGURATION_TABLE{*guid, table};
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LocateDevicePath(const EFI_GUID*, EFI_DEVICE_PATH_PROTOCOL**, EFI_HANDLE*) { return EFI_NOT_FOUND; }

// The vendor GUID is ignored, so one name is one variable under every vendor. Every found variable
// reports attributes 7. For a stored 5-byte value and *size 4, the call returns
// EFI_BUFFER_TOO_SMALL and sets *size to 5. An empty value skips the copy, so data may be null.
EFI_STATUS EFIAPI GetVariable(const CHAR16* name, const EFI_GUID*, UINT32* attributes, UINTN* size, VOID* data) {
  const std::u16string key(name);
  // An injected failure is checked first, so it applies even to names with no stored value.
  if (auto f = gState->failures.find(key); f != gState->failures.end()) return f->second;
  auto v = gState->variables.find(key);
  if (v == gState->variables.end()) return EFI_NOT_FOUND;
  if (attributes != nullptr) *attributes = 7;
  if (*size < v->second.size()) {
    *size = v->second.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  *size = v->second.size();
  if (!v->second.empty()) std::memcpy(data, v->second.data(), v->second.size());
  return EFI_SUCCESS;
}

}  // namespace

// Saves the current globals before pointing them at the new State.
MinimalFirmware::MinimalFirmware() : previousSt_(gST), previousBs_(gBS), previousRt_(gRT) {
  gState = new State{};
  gState->boot.AllocatePool = AllocatePool;
  gState->boot.FreePool = FreePool;
  gState->boot.InstallConfigurationTable = InstallConfigurationTable;
  gState->boot.LocateDevicePath = LocateDevicePath;
  gState->runtime.GetVariable = GetVariable;
  gState->system.BootServices = &gState->boot;
  gState->system.RuntimeServices = &gState->runtime;
  gState->system.ConfigurationTable = gState->tables;
  gST = &gState->system;
  gBS = &gState->boot;
  gRT = &gState->runtime;
}

MinimalFirmware::~MinimalFirmware() {
  // Must run before the delete, because it reads the table array inside gState.
  ClearConfigurationTables();
  delete gState;
  gState = nullptr;
  gST = previousSt_;
  gBS = previousBs_;
  gRT = previousRt_;
}

void MinimalFirmware::SetVariable(const std::u16string& name, std::vector<std::uint8_t> value) {
  // Storing a value also lifts any failure injected for that name.
  gState->failures.erase(name);
  gState->variables[name] = std::move(value);
}

void MinimalFirmware::RemoveVariable(const std::u16string& name) {
  gState->failures.erase(name);
  gState->variables.erase(name);
}

// The failure stays until SetVariable or RemoveVariable is called for the same name.
void MinimalFirmware::FailVariable(const std::u16string& name, EFI_STATUS failure) { gState->failures[name] = failure; }

void MinimalFirmware::ClearConfigurationTables() {
  // Each installed pointer goes to std::free, so tables must come from AllocatePool (malloc).
  for (UINTN i = 0; i < gState->system.NumberOfTableEntries; ++i) std::free(gState->tables[i].VendorTable);
  gState->system.NumberOfTableEntries = 0;
}

void* MinimalFirmware::ConfigurationTable(const EFI_GUID& guid) const {
  for (UINTN i = 0; i < gState->system.NumberOfTableEntries; ++i)
    if (std::memcmp(&gState->tables[i].VendorGuid, &guid, sizeof(EFI_GUID)) == 0) return gState->tables[i].VendorTable;
  return nullptr;
}

}  // namespace testsig
