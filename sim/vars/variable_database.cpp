/*
 * Keeps the non-volatile variables in one SQLite table, keyed by each name's UTF-16LE bytes and
 * the GUID's raw bytes. Open sets up the connection (WAL journal, FULL sync), checks the file's
 * integrity and schema version, and creates the table if it is missing. LoadAll reads every row
 * back and checks it, so a bad row fails the whole load. Put and Erase each run one statement
 * through RunInTransaction, which commits or rolls back and leaves the failure text in
 * last_error_. Statement wraps prepare and finalize, so each early return also releases its
 * statement.
 */
#include "sim/vars/variable_database.h"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>

#include "sim/vars/variable_rules.h"

namespace sim {
namespace {

// Bumped when the table layout changes; a newer file is refused rather than misread.
constexpr int kSchemaVersion = 1;
// A write blocked by another connection's lock retries for up to this long before it fails as
// busy; SetBusyTimeoutMs replaces it.
constexpr int kDefaultBusyTimeoutMs = 5000;

// Names are stored as UTF-16LE without terminator, GUIDs as their 16 in-memory bytes; the
// primary key (name, guid) is the variable's identity.
constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS variables ("
    " name BLOB NOT NULL,"
    " guid BLOB NOT NULL,"
    " attributes INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " PRIMARY KEY (name, guid)) WITHOUT ROWID";

// A prepared statement that finalizes itself.
class Statement {
 public:
  // When prepare fails, stmt_ is left null and ok() reports false; sqlite3_finalize on a null
  // statement does nothing, so the destructor is harmless either way.
  Statement(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return rc_ == SQLITE_OK; }
  sqlite3_stmt* get() const { return stmt_; }
  bool BindBlob(int index, const void* data, std::size_t size) {
    // An empty blob still binds as a zero-length blob, never as NULL.
    static const UINT8 kEmpty = 0;
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary such as Put's name_bytes only
    // has to live until the bind returns. A null pointer would bind SQL NULL, which the NOT NULL
    // columns reject.
    return sqlite3_bind_blob64(stmt_, index, size ? data : &kEmpty, size, SQLITE_TRANSIENT) == SQLITE_OK;
  }
  bool BindInt(int index, sqlite3_int64 value) { return sqlite3_bind_int64(stmt_, index, value) == SQLITE_OK; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_;
};

// Low byte first, so u"AB" becomes 41 00 42 00. LoadAll decodes the same way, and equal names
// always give equal key bytes.
std::string NameBytes(std::u16string_view name) {
  std::string bytes;
  bytes.reserve(name.size() * 2);
  for (char16_t c : name) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

// Runs a pragma or query that yields one text value.
bool QueryText(sqlite3* db, const char* sql, std::string* value) {
  Statement st(db, sql);
  // Both a statement that failed to prepare and a query that returned no row end here; the caller
  // then reports sqlite3_errmsg.
  if (!st.ok() || sqlite3_step(st.get()) != SQLITE_ROW) return false;
  const unsigned char* text = sqlite3_column_text(st.get(), 0);
  *value = text ? reinterpret_cast<const char*>(text) : "";
  return true;
}

}  // namespace

std::unique_ptr<VariableDatabase> VariableDatabase::Open(const std::string& path, std::string* error) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // The handle is closed even when the open failed, because sqlite3_open_v2 can hand back a handle
  // together with an error. Closing a null handle does nothing.
  auto fail = [&](const std::string& why) {
    if (error) *error = path + ": " + why;
    sqlite3_close(raw);
    return nullptr;
  };
  // raw is null only when SQLite could not allocate a handle; then only the result code can be
  // described.
  if (rc != SQLITE_OK) return fail(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
  sqlite3_busy_timeout(raw, kDefaultBusyTimeoutMs);

  std::string value;
  // The first statement reads the header: a file that is not a database fails here.
  if (!QueryText(raw, "PRAGMA journal_mode=WAL", &value)) return fail(sqlite3_errmsg(raw));
  // An in-memory database cannot use WAL and reports "memory", which is accepted for ":memory:"
  // paths.
  if (value != "wal" && value != "memory") return fail("cannot use write-ahead logging (journal mode " + value + ")");
  // FULL syncs the log on each commit, so a commit that reported success is still there after a
  // power loss.
  if (sqlite3_exec(raw, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return fail(sqlite3_errmsg(raw));
  }
  if (!QueryText(raw, "PRAGMA quick_check", &value)) return fail(sqlite3_errmsg(raw));
  // quick_check returns "ok" as its first row, or else the first problem it found, which then goes
  // into the error.
  if (value != "ok") return fail("integrity check failed: " + value);
  if (!QueryText(raw, "PRAGMA user_version", &value)) return fail(sqlite3_errmsg(raw));
  // A new file has user_version 0. Since 0 < 1, the table is created and the version is then set
  // to 1. A file at version 7 is refused before anything in it changes.
  int version = std::atoi(value.c_str());
  if (version > kSchemaVersion) return fail("store version " + value + " is newer than this simulator");
  // IF NOT EXISTS makes this a no-op on a file that already has the table, so it is safe to run on
  // every open.
  if (sqlite3_exec(raw, kCreateTable, nullptr, nullptr, nullptr) != SQLITE_OK) return fail(sqlite3_errmsg(raw));
  if (version < kSchemaVersion) {
    std::string set_version = "PRAGMA user_version=" + std::to_string(kSchemaVersion);
    if (sqlite3_exec(raw, set_version.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      return fail(sqlite3_errmsg(raw));
    }
  }
  return std::unique_ptr<VariableDatabase>(new VariableDatabase(raw));
}

// Every Statement is scoped to a single call, so none is still open when the connection closes.
VariableDatabase::~VariableDatabase() { sqlite3_close(db_); }

void VariableDatabase::SetBusyTimeoutMs(int milliseconds) { sqlite3_busy_timeout(db_, milliseconds); }

// Rows are appended to *out without clearing it. A bad row stops the load, and the rows already
// accepted stay appended. row counts the accepted rows and names the failing row in the error.
bool VariableDatabase::LoadAll(std::vector<StoredVariable>* out, std::string* error) {
  Statement st(db_, "SELECT name, guid, attributes, data FROM variables");
  if (!st.ok()) {
    if (error) *error = sqlite3_errmsg(db_);
    return false;
  }
  std::size_t row = 0;
  int rc;
  while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
    auto bad = [&](const char* why) {
      if (error) *error = "stored variable row " + std::to_string(row) + ": " + why;
      return false;
    };
    sqlite3_stmt* s = st.get();
    // The types are checked first because reading bytes or blob values from a column of another
    // type would make SQLite convert it.
    if (sqlite3_column_type(s, 0) != SQLITE_BLOB || sqlite3_column_type(s, 1) != SQLITE_BLOB ||
        sqlite3_column_type(s, 2) != SQLITE_INTEGER || sqlite3_column_type(s, 3) != SQLITE_BLOB) {
      return bad("wrong column types");
    }
    StoredVariable v;
    int name_bytes = sqlite3_column_bytes(s, 0);
    // Two bytes per code unit: a 3-byte name such as x'414243' is rejected, and so is an empty
    // one.
    if (name_bytes < 2 || name_bytes % 2 != 0) return bad("name is not a non-empty UTF-16 string");
    auto* name = static_cast<const UINT8*>(sqlite3_column_blob(s, 0));
    for (int i = 0; i < name_bytes; i += 2) {
      // This rebuilds each unit low byte first, mirroring NameBytes. An embedded NUL would cut the
      // name short once it is copied into a terminated buffer.
      char16_t c = static_cast<char16_t>(name[i] | (name[i + 1] << 8));
      if (c == u'\0') return bad("name holds a NUL character");
      v.name.push_back(c);
    }
    // The length must match exactly before the memcpy; a 15-byte blob would otherwise leave the
    // GUID part-filled.
    if (sqlite3_column_bytes(s, 1) != static_cast<int>(sizeof(EFI_GUID))) return bad("GUID is not 16 bytes");
    std::memcpy(&v.guid, sqlite3_column_blob(s, 1), sizeof(EFI_GUID));
    sqlite3_int64 attributes = sqlite3_column_int64(s, 2);
    // The range is checked before the cast so that a value wider than 32 bits cannot wrap. Bits
    // outside the stored mask, such as APPEND_WRITE, are refused. Only non-volatile variables are
    // ever written, and the rest must pass the same rules as Set.
    if (attributes < 0 || attributes > 0xFFFFFFFF || (attributes & ~sqlite3_int64{kStoredAttributeMask}) ||
        !(attributes & EFI_VARIABLE_NON_VOLATILE) ||
        CheckAttributeWord(static_cast<UINT32>(attributes)) != EFI_SUCCESS) {
      return bad("attributes are not those of a non-volatile variable");
    }
    v.attributes = static_cast<UINT32>(attributes);
    if (CheckHardwareErrorIdentity(v.attributes, v.name, v.guid) != EFI_SUCCESS) {
      return bad("hardware-error record outside its name space");
    }
    int data_bytes = sqlite3_column_bytes(s, 3);
    // Empty data is never stored, because a zero-size write deletes the variable or changes
    // nothing.
    if (data_bytes == 0) return bad("data is empty");
    auto* data = static_cast<const UINT8*>(sqlite3_column_blob(s, 3));
    v.data.assign(data, data + data_bytes);
    out->push_back(std::move(v));
    ++row;
  }
  // The loop also ends on a step error, so only SQLITE_DONE means every row was read.
  if (rc != SQLITE_DONE) {
    if (error) *error = sqlite3_errmsg(db_);
    return false;
  }
  return true;
}

// The failure text is kept for LastError(), since a later SQLite call would replace
// sqlite3_errmsg.
bool VariableDatabase::Exec(const char* sql) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  last_error_ = sqlite3_errmsg(db_);
  return false;
}

bool VariableDatabase::RunInTransaction(const std::function<bool()>& body) {
  // IMMEDIATE takes the write lock up front, so a busy database fails before any change.
  if (!Exec("BEGIN IMMEDIATE")) return false;
  // The body sets last_error_ itself when it returns false; a failed COMMIT sets it through Exec.
  if (body() && Exec("COMMIT")) return true;
  std::string reason = last_error_;
  // Rolling back a transaction SQLite already rolled back fails harmlessly; the reason
  // reported is the original one.
  sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  // The saved reason is put back so the caller sees why the body or the commit failed, not
  // anything left by the rollback.
  last_error_ = reason;
  return false;
}

bool VariableDatabase::Put(std::u16string_view name, const EFI_GUID& guid, UINT32 attributes,
                           std::span<const UINT8> data) {
  return RunInTransaction([&] {
    // REPLACE overwrites the row with the same (name, guid) key, so one statement both creates and
    // updates. The value given is the whole value, with any appended data already merged in.
    Statement st(db_, "INSERT OR REPLACE INTO variables (name, guid, attributes, data) VALUES (?1, ?2, ?3, ?4)");
    std::string name_bytes = NameBytes(name);
    if (!st.ok() || !st.BindBlob(1, name_bytes.data(), name_bytes.size()) || !st.BindBlob(2, &guid, sizeof(guid)) ||
        !st.BindInt(3, attributes) || !st.BindBlob(4, data.data(), data.size()) ||
        sqlite3_step(st.get()) != SQLITE_DONE) {
      last_error_ = sqlite3_errmsg(db_);
      return false;
    }
    return true;
  });
}

bool VariableDatabase::Erase(std::u16string_view name, const EFI_GUID& guid) {
  return RunInTransaction([&] {
    // Deleting a row that is not there still steps to SQLITE_DONE and counts as success.
    Statement st(db_, "DELETE FROM variables WHERE name = ?1 AND guid = ?2");
    std::string name_bytes = NameBytes(name);
    if (!st.ok() || !st.BindBlob(1, name_bytes.data(), name_bytes.size()) || !st.BindBlob(2, &guid, sizeof(guid)) ||
        sqlite3_step(st.get()) != SQLITE_DONE) {
      last_error_ = sqlite3_errmsg(db_);
      return false;
    }
    return true;
  });
}

}  // namespace sim
