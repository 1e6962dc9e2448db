// The store on disk: what a second boot sees, what survives a crash, and files that must
// not be trusted.
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "sim/vars/variable_store.h"
#include "support/uefi/guids.h"

namespace sim {
namespace {

constexpr EFI_GUID kVendor = "6A1EE763-D47A-43B4-AABE-EF1DE2AB56FC"_guid;
constexpr UINT32 kNvBs = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT32 kNvBsRt = kNvBs | EFI_VARIABLE_RUNTIME_ACCESS;

// The data written for crash-test variable i: its size and bytes follow from i alone, so a
// reader can tell an intact value from a torn one.
std::vector<UINT8> CrashData(unsigned i) {
  std::vector<UINT8> data(100 + (i * 37) % 3000);
  UINT32 x = i * 2654435761u + 1;
  for (UINT8& b : data) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<UINT8>(x);
  }
  return data;
}

std::u16string CrashName(unsigned i) {
  char text[16];
  std::snprintf(text, sizeof(text), "Crash%05u", i);
  return std::u16string(text, text + std::strlen(text));
}

class VariablePersistenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/sim_vars_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/variables.db";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::unique_ptr<VariableStore> OpenStore(std::string* error = nullptr) {
    std::string why;
    auto store = VariableStore::Open(path_, VariableLimits{}, &why);
    if (error) *error = why;
    return store;
  }

  EFI_STATUS Set(VariableStore& store, const std::u16string& name, UINT32 attributes, const std::vector<UINT8>& data) {
    return store.Set(name.c_str(), &kVendor, attributes, data.size(), data.data());
  }

  // The value stored under `name`, or nothing with the status of the read.
  std::pair<EFI_STATUS, std::vector<UINT8>> Get(const VariableStore& store, const std::u16string& name) {
    std::vector<UINT8> data(65536);
    UINTN size = data.size();
    EFI_STATUS status = store.Get(name.c_str(), &kVendor, nullptr, &size, data.data());
    data.resize(status == EFI_SUCCESS ? size : 0);
    return {status, data};
  }

  // Runs one SQL statement on the file through a connection of its own; its first column.
  std::string Sql(const std::string& statement) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    std::string result;
    if (sqlite3_prepare_v2(db, statement.c_str(), -1, &st, nullptr) == SQLITE_OK) {
      if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0)) {
        result = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      }
    } else {
      result = std::string("error: ") + sqlite3_errmsg(db);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return result;
  }

  std::string dir_;
  std::string path_;
};

TEST_F(VariablePersistenceTest, SecondBootSeesNonVolatileVariablesOnly) {
  const UINT32 hr = kNvBsRt | EFI_VARIABLE_HARDWARE_ERROR_RECORD;
  UINT64 first_remaining = 0;
  {
    auto boot1 = OpenStore();
    ASSERT_NE(boot1, nullptr);
    ASSERT_EQ(Set(*boot1, u"Keep", kNvBs, {1, 2, 3}), EFI_SUCCESS);
    ASSERT_EQ(Set(*boot1, u"Grow", kNvBsRt, {1}), EFI_SUCCESS);
    ASSERT_EQ(Set(*boot1, u"Grow", kNvBsRt | EFI_VARIABLE_APPEND_WRITE, {2, 3}), EFI_SUCCESS);
    ASSERT_EQ(Set(*boot1, u"Dropped", kNvBs, {9}), EFI_SUCCESS);
    ASSERT_EQ(Set(*boot1, u"Dropped", 0, {}), EFI_SUCCESS);
    ASSERT_EQ(Set(*boot1, u"Gone", EFI_VARIABLE_BOOTSERVICE_ACCESS, {4}), EFI_SUCCESS);
    ASSERT_EQ(Set(*boot1, u"GoneRt", EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, {5}), EFI_SUCCESS);
    std::vector<UINT8> record = {7, 7};
    ASSERT_EQ(boot1->Set(u"HwErrRec0000", &kHardwareErrorVariableGuid, hr, record.size(), record.data()), EFI_SUCCESS);
    UINT64 a, c;
    ASSERT_EQ(boot1->QueryInfo(kNvBs, &a, &first_remaining, &c), EFI_SUCCESS);
  }
  // Volatile variables never reach the file.
  EXPECT_EQ(Sql("SELECT count(*) FROM variables"), "3");

  auto boot2 = OpenStore();
  ASSERT_NE(boot2, nullptr);
  EXPECT_EQ(Get(*boot2, u"Keep").second, (std::vector<UINT8>{1, 2, 3}));
  EXPECT_EQ(Get(*boot2, u"Grow").second, (std::vector<UINT8>{1, 2, 3}));
  EXPECT_EQ(Get(*boot2, u"Dropped").first, EFI_NOT_FOUND);
  EXPECT_EQ(Get(*boot2, u"Gone").first, EFI_NOT_FOUND);
  EXPECT_EQ(Get(*boot2, u"GoneRt").first, EFI_NOT_FOUND);
  UINT32 attributes = 0;
  UINTN size = 8;
  UINT8 buffer[8];
  EXPECT_EQ(boot2->Get(u"HwErrRec0000", &kHardwareErrorVariableGuid, &attributes, &size, buffer), EFI_SUCCESS);
  EXPECT_EQ(attributes, hr);
  EXPECT_EQ(size, 2u);
  UINT32 keep_attributes = 0;
  size = 8;
  ASSERT_EQ(boot2->Get(u"Keep", &kVendor, &keep_attributes, &size, buffer), EFI_SUCCESS);
  EXPECT_EQ(keep_attributes, kNvBs);
  // The usage accounting is rebuilt from the file.
  UINT64 a, remaining, c;
  ASSERT_EQ(boot2->QueryInfo(kNvBs, &a, &remaining, &c), EFI_SUCCESS);
  EXPECT_EQ(remaining, first_remaining);
  EXPECT_EQ(boot2->UsedBytes(StorageClass::kVolatile), 0u);
  EXPECT_EQ(boot2->UsedBytes(StorageClass::kHardwareError), 26u + 2u);
}

// A child process writes variables and reports each success through a pipe, then dies
// without closing the store: killed with SIGKILL after a number of reported writes, or by
// _exit after a fixed count. Every reported write must be there afterwards, intact, and
// the file must pass SQLite's integrity check. Kill rounds resume on the same file.
TEST_F(VariablePersistenceTest, WritesSurviveAbruptDeath) {
  struct Round {
    const char* label;
    bool kill;
    unsigned count;  // acknowledgements to wait for before the kill, or writes before _exit
  };
  const Round rounds[] = {
      {"killed early", true, 37},
      {"killed later", true, 89},
      {"exit without close", false, 40},
      {"killed again", true, 61},
  };
  unsigned present = 0;  // variables "Crash00000" .. present-1 exist before the round
  for (const Round& round : rounds) {
    SCOPED_TRACE(round.label);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      std::string error;
      auto store = VariableStore::Open(path_, VariableLimits{}, &error);
      if (!store) _exit(10);
      unsigned last = round.kill ? present + 100000 : present + round.count;
      for (unsigned i = present; i < last; ++i) {
        std::u16string name = CrashName(i);
        std::vector<UINT8> data = CrashData(i);
        if (store->Set(name.c_str(), &kVendor, kNvBsRt, data.size(), data.data()) != EFI_SUCCESS) _exit(11);
        if (write(fds[1], &i, sizeof(i)) != sizeof(i)) _exit(12);
      }
      _exit(0);  // the store is never closed
    }
    close(fds[1]);
    unsigned acknowledged = 0;
    unsigned index;
    while (read(fds[0], &index, sizeof(index)) == sizeof(index)) {
      EXPECT_EQ(index, present + acknowledged);
      ++acknowledged;
      if (round.kill && acknowledged == round.count) {
        kill(child, SIGKILL);
        break;
      }
    }
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (round.kill) {
      ASSERT_TRUE(WIFSIGNALED(status)) << "child ended by itself with " << status;
    } else {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    ASSERT_EQ(acknowledged, round.count);

    std::string error;
    auto store = OpenStore(&error);
    ASSERT_NE(store, nullptr) << error;
    EXPECT_EQ(Sql("PRAGMA integrity_check"), "ok");
    // Every acknowledged write is present and intact. The child does not wait for the
    // parent, so writes it made after the last acknowledgement the parent read may be
    // there too; they must be whole and in order like the others.
    std::vector<VariableRecord> all = store->List();
    unsigned expected_at_least = present + acknowledged;
    ASSERT_GE(all.size(), expected_at_least);
    if (!round.kill) ASSERT_EQ(all.size(), expected_at_least);
    for (unsigned i = 0; i < all.size(); ++i) {
      ASSERT_EQ(all[i].name, CrashName(i));
      ASSERT_EQ(all[i].data, CrashData(i)) << "variable " << i;
      ASSERT_EQ(all[i].attributes, kNvBsRt);
    }
    present = static_cast<unsigned>(all.size());
  }
}

TEST_F(VariablePersistenceTest, FailedCommitLeavesTheVariableAsItWas) {
  auto store = OpenStore();
  ASSERT_NE(store, nullptr);
  ASSERT_EQ(Set(*store, u"Held", kNvBs, {1}), EFI_SUCCESS);
  store->SetBusyTimeoutMs(20);

  // Another connection holds the write lock, so no transaction of the store can commit.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  EXPECT_EQ(Set(*store, u"Held", kNvBs, {2}), EFI_DEVICE_ERROR);
  EXPECT_EQ(Set(*store, u"New", kNvBs, {2}), EFI_DEVICE_ERROR);
  EXPECT_EQ(Set(*store, u"Held", 0, {}), EFI_DEVICE_ERROR);
  EXPECT_EQ(Get(*store, u"Held").second, std::vector<UINT8>{1});
  EXPECT_EQ(Get(*store, u"New").first, EFI_NOT_FOUND);
  UINT64 a, remaining, c;
  ASSERT_EQ(store->QueryInfo(kNvBs, &a, &remaining, &c), EFI_SUCCESS);
  EXPECT_EQ(remaining, VariableLimits{}.max_storage_size - (5 * 2 + 1));
  // Volatile variables do not touch the file.
  EXPECT_EQ(Set(*store, u"Volatile", EFI_VARIABLE_BOOTSERVICE_ACCESS, {3}), EFI_SUCCESS);

  ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  EXPECT_EQ(Set(*store, u"Held", kNvBs, {2}), EFI_SUCCESS);
  store.reset();
  auto reopened = OpenStore();
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(Get(*reopened, u"Held").second, std::vector<UINT8>{2});
}

TEST_F(VariablePersistenceTest, UntrustworthyFilesAreRefused) {
  struct Case {
    const char* label;
    std::function<void()> damage;
    const char* reason;  // expected part of the error
  };
  auto make_store = [this] {
    auto store = OpenStore();
    ASSERT_NE(store, nullptr);
    for (unsigned i = 0; i < 200; ++i) {
      std::vector<UINT8> data = CrashData(i);
      ASSERT_EQ(Set(*store, CrashName(i), kNvBs, data), EFI_SUCCESS);
    }
  };
  const Case cases[] = {
      {"not a database", [this] { std::ofstream(path_) << std::string(8192, 'x'); }, "not a database"},
      {"truncated",
       [&] {
         make_store();
         std::filesystem::resize_file(path_, std::filesystem::file_size(path_) / 2);
       },
       "malformed"},
      {"newer layout",
       [&] {
         make_store();
         Sql("PRAGMA user_version=7");
       },
       "newer"},
      {"volatile row",
       [&] {
         make_store();
         Sql("UPDATE variables SET attributes = 2 WHERE name = (SELECT name FROM variables LIMIT 1)");
       },
       "non-volatile"},
      {"odd-length name",
       [&] {
         make_store();
         Sql("INSERT INTO variables VALUES (x'414243', zeroblob(16), 3, x'01')");
       },
       "UTF-16"},
      {"short GUID",
       [&] {
         make_store();
         Sql("INSERT INTO variables VALUES (x'41004200', zeroblob(15), 3, x'01')");
       },
       "GUID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    c.damage();
    std::string error;
    EXPECT_EQ(OpenStore(&error), nullptr);
    EXPECT_NE(error.find(path_), std::string::npos) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }

  std::string error;
  EXPECT_EQ(VariableStore::Open(dir_ + "/missing/dir/variables.db", VariableLimits{}, &error), nullptr);
  EXPECT_NE(error.find("missing/dir"), std::string::npos) << error;
}

}  // namespace
}  // namespace sim
