// The on-disk half of the variable store: one SQLite database holding every non-volatile
// variable. Each change is its own transaction, committed with synchronous=FULL in WAL
// mode, so a write that reported success survives a crash of the process (or the power)
// right after it, and a write cut off half-way leaves the previous contents.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "support/uefi/guid.h"

struct sqlite3;

namespace sim {

struct StoredVariable {
  std::u16string name;  // without terminator
  EFI_GUID guid{};
  UINT32 attributes = 0;
  std::vector<UINT8> data;
};

class VariableDatabase {
 public:
  // Opens or creates the database at `path` (":memory:" keeps it in memory), checks its
  // integrity and schema. Null with a one-line reason in *error on failure.
  static std::unique_ptr<VariableDatabase> Open(const std::string& path, std::string* error);
  ~VariableDatabase();
  VariableDatabase(const VariableDatabase&) = delete;
  VariableDatabase& operator=(const VariableDatabase&) = delete;

  // Reads every stored variable. A row that does not describe a valid non-volatile
  // variable fails the load with a reason naming it: the file was changed behind the store.
  bool LoadAll(std::vector<StoredVariable>* out, std::string* error);

  // Inserts or replaces one variable in a transaction of its own. False when it was not
  // committed (the database then holds what it held before); LastError() says why.
  bool Put(std::u16string_view name, const EFI_GUID& guid, UINT32 attributes, std::span<const UINT8> data);
  // Removes one variable in a transaction of its own; false when not committed.
  bool Erase(std::u16string_view name, const EFI_GUID& guid);

  // How long a write waits for a lock held by another connection before it fails.
  void SetBusyTimeoutMs(int milliseconds);
  const std::string& LastError() const { return last_error_; }

 private:
  explicit VariableDatabase(sqlite3* db) : db_(db) {}
  bool Exec(const char* sql);
  bool RunInTransaction(const std::function<bool()>& body);

  sqlite3* db_;
  std::string last_error_;
};

}  // namespace sim
