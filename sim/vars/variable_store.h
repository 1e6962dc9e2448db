// UEFI variables for the simulated board: non-volatile ones in a crash-safe SQLite file
// that every simulated boot of the board opens again, volatile ones in memory for the
// lifetime of one store object (one boot). The services follow UEFI 2.10 section 8.2.
#pragma once

#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/vars/variable_database.h"
#include "sim/vars/variable_rules.h"
#include "support/uefi/guid.h"
#include "support/uefi/status.h"

namespace sim {

// The board's variable-store limits. A variable's size counts its name (UTF-16 with
// terminator) plus its data; each storage class has its own total.
struct VariableLimits {
  UINT64 max_variable_size = 64 * 1024;
  UINT64 max_storage_size = 4 * 1024 * 1024;  // non-volatile variables, hardware-error records excluded
  UINT64 max_volatile_storage_size = 1024 * 1024;
  UINT64 max_hardware_error_variable_size = 32 * 1024;
  UINT64 max_hardware_error_storage_size = 64 * 1024;
};

// One variable as the host sees it in dumps.
struct VariableRecord {
  std::u16string name;  // without terminator
  EFI_GUID guid{};
  UINT32 attributes = 0;
  std::vector<UINT8> data;
};

class VariableStore {
 public:
  // Opens (or creates) the store file; ":memory:" keeps even non-volatile variables in
  // memory, for tests. Null with a one-line reason in *error when the file cannot be used.
  static std::unique_ptr<VariableStore> Open(const std::string& path, const VariableLimits& limits, std::string* error);
  ~VariableStore();
  VariableStore(const VariableStore&) = delete;
  VariableStore& operator=(const VariableStore&) = delete;

  // The four variable services, with the parameters and results of the runtime services of
  // the same names. Pointers belong to the caller and are only used during the call.
  EFI_STATUS Get(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes, UINTN* data_size, void* data) const;
  EFI_STATUS Set(const CHAR16* name, const EFI_GUID* guid, UINT32 attributes, UINTN data_size, const void* data);
  EFI_STATUS GetNextName(UINTN* name_size, CHAR16* name, EFI_GUID* guid) const;
  EFI_STATUS QueryInfo(UINT32 attributes, UINT64* max_storage_size, UINT64* remaining_storage_size,
                       UINT64* max_variable_size) const;

  // Host side: writes a factory variable only when no variable of that name and GUID
  // exists; *written (optional) tells whether it did. The same rules as Set apply, except
  // the boot phase. `name` holds no terminator.
  EFI_STATUS Seed(std::u16string_view name, const EFI_GUID& guid, UINT32 attributes, std::span<const UINT8> data,
                  bool* written = nullptr);
  // Every variable, volatile ones included, in GetNextName order, whatever the boot phase.
  std::vector<VariableRecord> List() const;
  // Host side: the data of one variable, whatever the boot phase; empty when it is absent.
  std::vector<UINT8> Value(std::u16string_view name, const EFI_GUID& guid) const;

  // True once ExitBootServices has run: variables without runtime access disappear and only
  // non-volatile runtime variables may be written.
  void SetRuntimePhase(bool runtime) { runtime_phase_ = runtime; }
  bool RuntimePhase() const { return runtime_phase_; }
  const VariableLimits& Limits() const { return limits_; }
  // Bytes in use by one storage class.
  UINT64 UsedBytes(StorageClass storage) const { return used_[static_cast<int>(storage)]; }
  // How long a write waits for another connection's lock on the file before it fails with
  // EFI_DEVICE_ERROR.
  void SetBusyTimeoutMs(int milliseconds) { db_->SetBusyTimeoutMs(milliseconds); }

 private:
  struct Key {
    std::u16string name;
    EFI_GUID guid;
  };
  // Orders by name (code unit by code unit), then by the GUID's bytes: the iteration order
  // of GetNextName, stable while variables come and go.
  struct KeyLess {
    bool operator()(const Key& a, const Key& b) const;
  };
  struct Entry {
    UINT32 attributes;
    std::vector<UINT8> data;
  };
  using Map = std::map<Key, Entry, KeyLess>;

  VariableStore(std::unique_ptr<VariableDatabase> db, const VariableLimits& limits);
  bool Visible(const Entry& entry) const;
  std::size_t NameScanLimit() const;
  UINT64 MaxVariableSize(StorageClass storage) const;
  UINT64 MaxStorageSize(StorageClass storage) const;
  EFI_STATUS Write(Key key, UINT32 attributes, std::span<const UINT8> data, bool runtime_phase);
  EFI_STATUS Delete(Map::iterator it);

  std::unique_ptr<VariableDatabase> db_;
  VariableLimits limits_;
  Map variables_;
  UINT64 used_[3] = {};
  bool runtime_phase_ = false;
};

}  // namespace sim
