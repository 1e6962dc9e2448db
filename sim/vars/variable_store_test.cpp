/*
 * Exercises VariableStore only through its public calls, each test on a fresh in-memory store with
 * small limits so that size boundaries sit a few bytes away. The fixture wraps Set, does the
 * two-call size-then-data Get, and walks GetNextName from the empty name with a growing buffer.
 * Table-driven cases then cover SetVariable and GetVariable rules, per-class quotas seen through
 * QueryInfo, GetNextName order and errors, what the runtime phase hides and refuses, and Seed. A
 * test that needs a clean store per case calls SetUp again, which replaces store_ and everything
 * in it.
 */
#include "sim/vars/variable_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "support/uefi/guids.h"

namespace sim {
namespace {

// The two GUIDs differ only in their last byte, so "Var" under each is a separate key with the
// same name.
constexpr EFI_GUID kGuidA = "11111111-2222-3333-4444-555555555555"_guid;
constexpr EFI_GUID kGuidB = "11111111-2222-3333-4444-555555555556"_guid;
// Hardware-error records are accepted only under this GUID, as the set cases check.
constexpr EFI_GUID kHwErr = kHardwareErrorVariableGuid;

// Short attribute names keep the case tables on one line each.
constexpr UINT32 kNv = EFI_VARIABLE_NON_VOLATILE;
constexpr UINT32 kBs = EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT32 kRt = EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 kHr = EFI_VARIABLE_HARDWARE_ERROR_RECORD;
constexpr UINT32 kAppend = EFI_VARIABLE_APPEND_WRITE;

// Small limits so that every boundary is a few bytes away.
VariableLimits SmallLimits() {
  VariableLimits limits;
  limits.max_variable_size = 256;
  limits.max_storage_size = 1024;
  limits.max_volatile_storage_size = 512;
  limits.max_hardware_error_variable_size = 128;
  // Two records of 26 name bytes plus 100 data bytes take 252 bytes, so a third of 126 bytes
  // cannot fit in 300.
  limits.max_hardware_error_storage_size = 300;
  return limits;
}

std::vector<UINT8> Bytes(std::size_t size, UINT8 seed) {
  std::vector<UINT8> out(size);
  // The contents depend on the seed, so data written with another seed compares unequal and a
  // rewrite can be told from the old value.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<UINT8>(seed + i * 7);
  return out;
}

class VariableStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // Each call replaces store_; the old store is destroyed, and with ":memory:" its non-volatile
    // variables go with it.
    store_ = VariableStore::Open(":memory:", SmallLimits(), &error);
    ASSERT_NE(store_, nullptr) << error;
  }

  EFI_STATUS Set(const std::u16string& name, const EFI_GUID& guid, UINT32 attributes, const std::vector<UINT8>& data) {
    // An empty vector is passed as a null pointer, the form a size-0 delete takes from firmware.
    // c_str() supplies the terminator the name needs.
    return store_->Set(name.c_str(), &guid, attributes, data.size(), data.empty() ? nullptr : data.data());
  }

  // Reads a variable; an absent one reads as its status with no data.
  struct Read {
    EFI_STATUS status;
    UINT32 attributes;
    std::vector<UINT8> data;
  };
  Read Get(const std::u16string& name, const EFI_GUID& guid) const {
    UINTN size = 0;
    UINT32 attributes = 0;
    // A size of 0 with no buffer makes an existing variable answer EFI_BUFFER_TOO_SMALL with its
    // size. Any other status, such as EFI_NOT_FOUND, is returned with no attributes and no data.
    EFI_STATUS status = store_->Get(name.c_str(), &guid, &attributes, &size, nullptr);
    if (status != EFI_BUFFER_TOO_SMALL) return {status, 0, {}};
    std::vector<UINT8> data(size);
    status = store_->Get(name.c_str(), &guid, &attributes, &size, data.data());
    // The second call reports the size actually written, which the vector is trimmed to.
    data.resize(size);
    return {status, attributes, data};
  }

  // Walks GetNextName from the start with a buffer that grows on demand.
  std::vector<std::pair<std::u16string, EFI_GUID>> Walk() const {
    std::vector<std::pair<std::u16string, EFI_GUID>> seen;
    // A buffer holding only a NUL starts the walk from the first variable.
    std::vector<CHAR16> buffer(1, u'\0');
    EFI_GUID guid{};
    for (;;) {
      UINTN size = buffer.size() * sizeof(CHAR16);
      EFI_STATUS status = store_->GetNextName(&size, buffer.data(), &guid);
      if (status == EFI_BUFFER_TOO_SMALL) {
        // The store must ask for more than was offered. Resizing keeps the previous name in the
        // buffer, so the retry continues from the same place.
        EXPECT_GT(size, buffer.size() * sizeof(CHAR16));
        buffer.resize(size / sizeof(CHAR16));
        continue;
      }
      if (status == EFI_NOT_FOUND) break;
      EXPECT_EQ(status, EFI_SUCCESS);
      // The 1000 cap stops the loop if the store keeps returning names.
      if (status != EFI_SUCCESS || seen.size() > 1000) break;
      // The returned name is NUL-terminated, so the string stops there and ignores the rest of the
      // buffer.
      seen.emplace_back(std::u16string(buffer.data()), guid);
    }
    return seen;
  }

  std::unique_ptr<VariableStore> store_;
};

// Each case starts with at most one variable, "Var" under GUID A holding 01 02 03, makes one
// SetVariable call and checks its status, the variable it addressed and "Var" afterwards.
struct SetCase {
  const char* label;
  UINT32 prior_attributes;  // 0: "Var" does not exist
  std::u16string name;
  EFI_GUID guid;
  UINT32 attributes;
  std::vector<UINT8> data;
  EFI_STATUS expected;
  UINT32 target_attributes;  // the addressed variable afterwards; 0 when absent
  std::vector<UINT8> target_data;
};

const std::vector<UINT8> kPrior = {1, 2, 3};

std::vector<SetCase> SetCases() {
  const UINT32 nvbs = kNv | kBs;
  const UINT32 nvbsrt = kNv | kBs | kRt;
  // Attributes must match the existing variable's, except that attributes 0 deletes whatever data
  // is given. Size 0 deletes only when the attributes match. An append of nothing leaves the
  // variable as it was, and an append to a missing variable creates it. Hardware-error records
  // need their GUID, a name like HwErrRec0001, runtime access and non-volatility. In the
  // append-limit case, "Var" takes 8 name bytes, plus 3 existing and 246 appended bytes, which
  // makes 257, one byte over 256.
  return {
      {"create", 0, u"New", kGuidA, nvbs, {9}, EFI_SUCCESS, nvbs, {9}},
      {"create volatile", 0, u"New", kGuidA, kBs, {9}, EFI_SUCCESS, kBs, {9}},
      {"rewrite with same attributes", nvbs, u"Var", kGuidA, nvbs, {7, 7}, EFI_SUCCESS, nvbs, {7, 7}},
      {"rewrite with other attributes", nvbs, u"Var", kGuidA, nvbsrt, {7}, EFI_INVALID_PARAMETER, nvbs, kPrior},
      {"rewrite volatile as non-volatile", kBs, u"Var", kGuidA, nvbs, {7}, EFI_INVALID_PARAMETER, kBs, kPrior},
      {"delete by size 0", nvbs, u"Var", kGuidA, nvbs, {}, EFI_SUCCESS, 0, {}},
      {"delete by attributes 0", nvbs, u"Var", kGuidA, 0, {5}, EFI_SUCCESS, 0, {}},
      {"delete volatile", kBs, u"Var", kGuidA, kBs, {}, EFI_SUCCESS, 0, {}},
      {"delete with other attributes", nvbs, u"Var", kGuidA, nvbsrt, {}, EFI_INVALID_PARAMETER, nvbs, kPrior},
      {"delete missing", 0, u"Var", kGuidA, nvbs, {}, EFI_NOT_FOUND, 0, {}},
      {"delete missing by attributes 0", 0, u"Var", kGuidA, 0, {}, EFI_NOT_FOUND, 0, {}},
      {"append", nvbs, u"Var", kGuidA, nvbs | kAppend, {4, 5}, EFI_SUCCESS, nvbs, {1, 2, 3, 4, 5}},
      {"append nothing keeps", nvbs, u"Var", kGuidA, nvbs | kAppend, {}, EFI_SUCCESS, nvbs, kPrior},
      {"append creates", 0, u"Var", kGuidA, nvbsrt | kAppend, {4}, EFI_SUCCESS, nvbsrt, {4}},
      {"append with other attributes",
       nvbs,
       u"Var",
       kGuidA,
       nvbsrt | kAppend,
       {4},
       EFI_INVALID_PARAMETER,
       nvbs,
       kPrior},
      {"same name other GUID", nvbs, u"Var", kGuidB, nvbsrt, {8}, EFI_SUCCESS, nvbsrt, {8}},
      {"names differ in case", nvbs, u"VAR", kGuidA, kBs, {8}, EFI_SUCCESS, kBs, {8}},
      {"runtime without boot access", 0, u"New", kGuidA, kNv | kRt, {1}, EFI_INVALID_PARAMETER, 0, {}},
      {"no access attribute", 0, u"New", kGuidA, kNv, {1}, EFI_INVALID_PARAMETER, 0, {}},
      {"undefined attribute bit", 0, u"New", kGuidA, nvbs | 0x100, {1}, EFI_INVALID_PARAMETER, 0, {}},
      {"authenticated write",
       0,
       u"New",
       kGuidA,
       nvbsrt | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS,
       {1},
       EFI_UNSUPPORTED,
       0,
       {}},
      {"time-based authenticated write",
       0,
       u"db",
       kGuidA,
       nvbsrt | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS,
       {1},
       EFI_UNSUPPORTED,
       0,
       {}},
      {"enhanced authenticated write",
       0,
       u"New",
       kGuidA,
       nvbsrt | EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS,
       {1},
       EFI_UNSUPPORTED,
       0,
       {}},
      {"hardware error record", 0, u"HwErrRec0001", kHwErr, nvbsrt | kHr, {1}, EFI_SUCCESS, nvbsrt | kHr, {1}},
      {"hardware error record outside its GUID",
       0,
       u"HwErrRec0001",
       kGuidA,
       nvbsrt | kHr,
       {1},
       EFI_INVALID_PARAMETER,
       0,
       {}},
      {"hardware error record bad name", 0, u"HwErrRecord", kHwErr, nvbsrt | kHr, {1}, EFI_INVALID_PARAMETER, 0, {}},
      {"hardware error record bad digit", 0, u"HwErrRec00G1", kHwErr, nvbsrt | kHr, {1}, EFI_INVALID_PARAMETER, 0, {}},
      {"hardware error record without runtime access",
       0,
       u"HwErrRec0001",
       kHwErr,
       kNv | kBs | kHr,
       {1},
       EFI_INVALID_PARAMETER,
       0,
       {}},
      {"hardware error record volatile",
       0,
       u"HwErrRec0001",
       kHwErr,
       kBs | kRt | kHr,
       {1},
       EFI_INVALID_PARAMETER,
       0,
       {}},
      // "New" takes 8 bytes of name, so 248 data bytes fill the 256-byte variable limit.
      {"largest variable", 0, u"New", kGuidA, nvbs, Bytes(248, 1), EFI_SUCCESS, nvbs, Bytes(248, 1)},
      {"variable one byte too large", 0, u"New", kGuidA, nvbs, Bytes(249, 1), EFI_OUT_OF_RESOURCES, 0, {}},
      {"append past the variable limit", nvbs, u"Var", kGuidA, nvbs | kAppend, Bytes(246, 1), EFI_OUT_OF_RESOURCES,
       nvbs, kPrior},
      // "HwErrRec0001" takes 26 bytes of name against the 128-byte record limit.
      {"largest hardware error record", 0, u"HwErrRec0001", kHwErr, nvbsrt | kHr, Bytes(102, 2), EFI_SUCCESS,
       nvbsrt | kHr, Bytes(102, 2)},
      {"hardware error record too large",
       0,
       u"HwErrRec0001",
       kHwErr,
       nvbsrt | kHr,
       Bytes(103, 2),
       EFI_OUT_OF_RESOURCES,
       0,
       {}},
  };
}

TEST_F(VariableStoreTest, SetVariableRules) {
  for (const SetCase& c : SetCases()) {
    SCOPED_TRACE(c.label);
    // A fresh store for every case keeps one case's variables out of the next; a failed ASSERT
    // below ends the whole test.
    SetUp();
    if (c.prior_attributes != 0) ASSERT_EQ(Set(u"Var", kGuidA, c.prior_attributes, kPrior), EFI_SUCCESS);

    EXPECT_EQ(Set(c.name, c.guid, c.attributes, c.data), c.expected);

    // The target is read even after a refused call. It must then still be the untouched prior
    // variable, or absent.
    Read target = Get(c.name, c.guid);
    if (c.target_attributes == 0) {
      EXPECT_EQ(target.status, EFI_NOT_FOUND);
    } else {
      EXPECT_EQ(target.status, EFI_SUCCESS);
      EXPECT_EQ(target.attributes, c.target_attributes);
      EXPECT_EQ(target.data, c.target_data);
    }
    // "VAR" and GUID B address other keys. These cases prove that names compare case-sensitively
    // and that the GUID is part of the key, because "Var" must survive unchanged.
    bool addressed_var = c.name == u"Var" && c.guid == kGuidA;
    if (c.prior_attributes != 0 && !addressed_var) {
      Read prior = Get(u"Var", kGuidA);
      EXPECT_EQ(prior.status, EFI_SUCCESS);
      EXPECT_EQ(prior.attributes, c.prior_attributes);
      EXPECT_EQ(prior.data, kPrior);
    }
  }
}

TEST_F(VariableStoreTest, SetVariableParameterErrors) {
  const std::vector<UINT8> data = {1};
  EXPECT_EQ(store_->Set(nullptr, &kGuidA, kBs, 1, data.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(store_->Set(u"X", nullptr, kBs, 1, data.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(store_->Set(u"", &kGuidA, kBs, 1, data.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(store_->Set(u"X", &kGuidA, kBs, 1, nullptr), EFI_INVALID_PARAMETER);
  // An absurd size must be refused before anything is read from or allocated for it.
  EXPECT_EQ(store_->Set(u"X", &kGuidA, kBs, ~UINTN{0}, data.data()), EFI_OUT_OF_RESOURCES);
  // The largest allowed name is 127 characters plus its terminator; a name without a
  // terminator within those 128 characters is refused without reading past them.
  std::vector<CHAR16> unterminated(128, u'A');
  // Set, like Get, stops scanning for the terminator after 128 characters.
  EXPECT_EQ(store_->Set(unterminated.data(), &kGuidA, kBs, 1, data.data()), EFI_INVALID_PARAMETER);
  UINTN size = 0;
  // Get refuses the same unterminated name as absent rather than reading beyond it.
  EXPECT_EQ(store_->Get(unterminated.data(), &kGuidA, nullptr, &size, nullptr), EFI_NOT_FOUND);
  // None of the refused calls above may have created a variable.
  EXPECT_TRUE(store_->List().empty());
}

TEST_F(VariableStoreTest, GetVariableBufferRules) {
  ASSERT_EQ(Set(u"Var", kGuidA, kNv | kBs | kRt, {1, 2, 3, 4}), EFI_SUCCESS);
  UINT32 attributes = 0;
  UINTN size = 3;
  std::vector<UINT8> buffer(8, 0xEE);
  // Too small: the needed size and the attributes come back, the buffer is untouched.
  EXPECT_EQ(store_->Get(u"Var", &kGuidA, &attributes, &size, buffer.data()), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(attributes, kNv | kBs | kRt);
  // On EFI_BUFFER_TOO_SMALL the data buffer is not touched even though the attributes are written.
  EXPECT_EQ(buffer[0], 0xEE);
  // Large enough but no buffer.
  size = 8;
  EXPECT_EQ(store_->Get(u"Var", &kGuidA, nullptr, &size, nullptr), EFI_INVALID_PARAMETER);
  // Larger than needed: the size shrinks to the data's, attributes are optional.
  EXPECT_EQ(store_->Get(u"Var", &kGuidA, nullptr, &size, buffer.data()), EFI_SUCCESS);
  EXPECT_EQ(size, 4u);
  // Only the 4 data bytes are written; the fifth byte keeps its filler.
  EXPECT_EQ(std::vector<UINT8>(buffer.begin(), buffer.begin() + 5), (std::vector<UINT8>{1, 2, 3, 4, 0xEE}));

  // The size pointer is required even when a buffer is given.
  EXPECT_EQ(store_->Get(u"Var", &kGuidA, nullptr, nullptr, buffer.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(store_->Get(nullptr, &kGuidA, nullptr, &size, buffer.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(store_->Get(u"Var", nullptr, nullptr, &size, buffer.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(store_->Get(u"Var", &kGuidB, nullptr, &size, buffer.data()), EFI_NOT_FOUND);
  // An empty name reads as absent here, while Set refuses it as a parameter error.
  EXPECT_EQ(store_->Get(u"", &kGuidA, nullptr, &size, buffer.data()), EFI_NOT_FOUND);
}

TEST_F(VariableStoreTest, StorageQuotasPerClass) {
  const UINT32 nvbs = kNv | kBs;
  // Four non-volatile variables of 256 bytes each fill the 1024-byte store exactly.
  for (char16_t c = u'A'; c <= u'D'; ++c) {
    // Each name such as "A00" is 4 UTF-16 units, or 8 bytes, and 8 + 248 = 256 bytes, the variable
    // limit, so four of them make 1024.
    ASSERT_EQ(Set(std::u16string(1, c) + u"00", kGuidA, nvbs, Bytes(248, 0)), EFI_SUCCESS);
  }
  // remaining starts at 1 so that a reported 0 proves QueryInfo wrote it.
  UINT64 max_storage = 0, remaining = 1, max_variable = 0;
  ASSERT_EQ(store_->QueryInfo(nvbs, &max_storage, &remaining, &max_variable), EFI_SUCCESS);
  EXPECT_EQ(max_storage, 1024u);
  EXPECT_EQ(remaining, 0u);
  EXPECT_EQ(max_variable, 256u);

  // Even "E" with one byte (4 name bytes + 1) exceeds the 0 bytes left.
  EXPECT_EQ(Set(u"E", kGuidA, nvbs, {1}), EFI_OUT_OF_RESOURCES);
  // The append would make A00 257 bytes, over both its own limit and the full store.
  EXPECT_EQ(Set(u"A00", kGuidA, nvbs | kAppend, {1}), EFI_OUT_OF_RESOURCES);
  // Rewriting a variable with data of the same size or smaller still fits.
  EXPECT_EQ(Set(u"A00", kGuidA, nvbs, Bytes(248, 9)), EFI_SUCCESS);
  // Shrinking B00 to 8 + 200 = 208 bytes frees 48 bytes.
  EXPECT_EQ(Set(u"B00", kGuidA, nvbs, Bytes(200, 9)), EFI_SUCCESS);
  ASSERT_EQ(store_->QueryInfo(nvbs, &max_storage, &remaining, &max_variable), EFI_SUCCESS);
  EXPECT_EQ(remaining, 48u);

  // The other classes draw on their own quotas.
  EXPECT_EQ(Set(u"Vol", kGuidA, kBs, Bytes(200, 3)), EFI_SUCCESS);
  const UINT32 hr = kNv | kBs | kRt | kHr;
  // "HwErrRec0000" is 13 units, or 26 bytes; with 100 data bytes a record takes 126.
  EXPECT_EQ(Set(u"HwErrRec0000", kHwErr, hr, Bytes(100, 4)), EFI_SUCCESS);
  EXPECT_EQ(Set(u"HwErrRec0001", kHwErr, hr, Bytes(100, 5)), EFI_SUCCESS);
  // Two records take 252 of 300 bytes; a third of the same size does not fit.
  EXPECT_EQ(Set(u"HwErrRec0002", kHwErr, hr, Bytes(100, 6)), EFI_OUT_OF_RESOURCES);
  ASSERT_EQ(store_->QueryInfo(hr, &max_storage, &remaining, &max_variable), EFI_SUCCESS);
  EXPECT_EQ(max_storage, 300u);
  EXPECT_EQ(remaining, 48u);
  EXPECT_EQ(max_variable, 128u);
  ASSERT_EQ(store_->QueryInfo(kBs, &max_storage, &remaining, &max_variable), EFI_SUCCESS);
  EXPECT_EQ(max_storage, 512u);
  EXPECT_EQ(remaining, 512u - 208u);

  // Deleting gives the space back.
  EXPECT_EQ(Set(u"C00", kGuidA, 0, {}), EFI_SUCCESS);
  ASSERT_EQ(store_->QueryInfo(nvbs, &max_storage, &remaining, &max_variable), EFI_SUCCESS);
  EXPECT_EQ(remaining, 48u + 256u);
  EXPECT_EQ(Set(u"E", kGuidA, nvbs, {1}), EFI_SUCCESS);
}

// QueryInfo checks attributes by the same rules as Set. The append bit is accepted, and the three
// result pointers are required.
TEST_F(VariableStoreTest, QueryInfoErrors) {
  UINT64 a = 0, b = 0, c = 0;
  struct Case {
    UINT32 attributes;
    EFI_STATUS expected;
  };
  const Case cases[] = {
      {0, EFI_INVALID_PARAMETER},
      {kNv | kRt, EFI_INVALID_PARAMETER},
      {kNv | kBs | kHr, EFI_INVALID_PARAMETER},
      {kNv | kBs | 0x200, EFI_INVALID_PARAMETER},
      {kNv | kBs | kRt | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, EFI_UNSUPPORTED},
      {kNv | kBs | kAppend, EFI_SUCCESS},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.attributes);
    EXPECT_EQ(store_->QueryInfo(k.attributes, &a, &b, &c), k.expected);
  }
  EXPECT_EQ(store_->QueryInfo(kNv | kBs, nullptr, &b, &c), EFI_INVALID_PARAMETER);
  EXPECT_EQ(store_->QueryInfo(kNv | kBs, &a, nullptr, &c), EFI_INVALID_PARAMETER);
  EXPECT_EQ(store_->QueryInfo(kNv | kBs, &a, &b, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(VariableStoreTest, GetNextNameWalksEveryVariableOnce) {
  std::set<std::pair<std::u16string, std::vector<UINT8>>> expected;
  const EFI_GUID guids[] = {kGuidA, kGuidB, kHwErr};
  int n = 0;
  for (const std::u16string& name : {u"Boot0000", u"Setup", u"A", u"zz", u"Setup2", u"\u00e9t\u00e9"}) {
    for (const EFI_GUID& guid : guids) {
      // The attributes rotate with n: every third variable is volatile boot-service, and the
      // others are non-volatile, with runtime access when n is odd. Ordinary names under the
      // hardware-error GUID need no hardware-error attribute.
      UINT32 attributes = (n % 3 == 0) ? kBs : (kNv | kBs | (n % 2 ? kRt : 0));
      ASSERT_EQ(Set(name, guid, attributes, {static_cast<UINT8>(n)}), EFI_SUCCESS);
      ++n;
    }
  }
  // One record on top of 6 names times 3 GUIDs gives the 19 variables expected below.
  ASSERT_EQ(Set(u"HwErrRec0007", kHwErr, kNv | kBs | kRt | kHr, {1}), EFI_SUCCESS);

  auto walked = Walk();
  ASSERT_EQ(walked.size(), 19u);
  std::vector<VariableRecord> listed = store_->List();
  ASSERT_EQ(listed.size(), walked.size());
  std::set<std::pair<std::u16string, std::vector<UINT8>>> distinct;
  for (std::size_t i = 0; i < walked.size(); ++i) {
    EXPECT_EQ(walked[i].first, listed[i].name);
    EXPECT_TRUE(walked[i].second == listed[i].guid);
    // The GUID's 16 raw bytes form the set key. The set ends up as large as the walk only if no
    // name and GUID pair came back twice.
    std::vector<UINT8> guid_bytes(reinterpret_cast<const UINT8*>(&walked[i].second),
                                  reinterpret_cast<const UINT8*>(&walked[i].second) + 16);
    distinct.emplace(walked[i].first, guid_bytes);
  }
  EXPECT_EQ(distinct.size(), walked.size());
  // The order is by name, so the walk sees names in sorted order.
  EXPECT_TRUE(
      std::is_sorted(walked.begin(), walked.end(), [](const auto& x, const auto& y) { return x.first < y.first; }));
}

TEST_F(VariableStoreTest, GetNextNameErrors) {
  std::vector<CHAR16> buffer(64, u'\0');
  EFI_GUID guid{};
  UINTN size = buffer.size() * 2;
  // On an empty store, starting from the empty name finds nothing.
  EXPECT_EQ(store_->GetNextName(&size, buffer.data(), &guid), EFI_NOT_FOUND);

  ASSERT_EQ(Set(u"LongerName", kGuidA, kBs, {1}), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Second", kGuidA, kBs, {1}), EFI_SUCCESS);
  // Too small: the needed size comes back and the input name is kept for the retry.
  size = 4;
  EXPECT_EQ(store_->GetNextName(&size, buffer.data(), &guid), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 22u);
  EXPECT_EQ(buffer[0], u'\0');
  size = buffer.size() * 2;
  ASSERT_EQ(store_->GetNextName(&size, buffer.data(), &guid), EFI_SUCCESS);
  // "LongerName" sorts before "Second" because 'L' is below 'S'.
  EXPECT_EQ(std::u16string(buffer.data()), u"LongerName");
  EXPECT_EQ(size, 22u);

  // The previous name must be NUL-terminated within the stated size.
  size = 10;
  EXPECT_EQ(store_->GetNextName(&size, buffer.data(), &guid), EFI_INVALID_PARAMETER);
  // ... and name an existing variable.
  size = buffer.size() * 2;
  // "LongerName" exists only under GUID A, so continuing from it under GUID B names no variable.
  EFI_GUID other = kGuidB;
  EXPECT_EQ(store_->GetNextName(&size, buffer.data(), &other), EFI_INVALID_PARAMETER);
  EXPECT_EQ(store_->GetNextName(nullptr, buffer.data(), &guid), EFI_INVALID_PARAMETER);
  EXPECT_EQ(store_->GetNextName(&size, nullptr, &guid), EFI_INVALID_PARAMETER);
  EXPECT_EQ(store_->GetNextName(&size, buffer.data(), nullptr), EFI_INVALID_PARAMETER);
  // After the last variable comes EFI_NOT_FOUND.
  ASSERT_EQ(store_->GetNextName(&size, buffer.data(), &guid), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(buffer.data()), u"Second");
  size = buffer.size() * 2;
  EXPECT_EQ(store_->GetNextName(&size, buffer.data(), &guid), EFI_NOT_FOUND);
}

TEST_F(VariableStoreTest, RuntimePhaseHidesBootServiceVariables) {
  const UINT32 rt = kNv | kBs | kRt;
  ASSERT_EQ(Set(u"BootOnly", kGuidA, kNv | kBs, {1}), EFI_SUCCESS);
  ASSERT_EQ(Set(u"BootVolatile", kGuidA, kBs, {2}), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Runtime", kGuidA, rt, {3}), EFI_SUCCESS);
  ASSERT_EQ(Set(u"RuntimeVolatile", kGuidA, kBs | kRt, {4}), EFI_SUCCESS);
  // From here on, variables without runtime access are hidden from Get and GetNextName, and writes
  // follow the runtime rules.
  store_->SetRuntimePhase(true);

  EXPECT_EQ(Get(u"BootOnly", kGuidA).status, EFI_NOT_FOUND);
  EXPECT_EQ(Get(u"BootVolatile", kGuidA).status, EFI_NOT_FOUND);
  EXPECT_EQ(Get(u"Runtime", kGuidA).data, std::vector<UINT8>{3});
  EXPECT_EQ(Get(u"RuntimeVolatile", kGuidA).data, std::vector<UINT8>{4});
  auto walked = Walk();
  ASSERT_EQ(walked.size(), 2u);
  EXPECT_EQ(walked[0].first, u"Runtime");
  EXPECT_EQ(walked[1].first, u"RuntimeVolatile");
  // A hidden name cannot be continued from.
  std::u16string hidden = u"BootOnly";
  // The size is in bytes and includes the terminator.
  UINTN size = (hidden.size() + 1) * 2;
  EFI_GUID guid = kGuidA;
  EXPECT_EQ(store_->GetNextName(&size, hidden.data(), &guid), EFI_INVALID_PARAMETER);

  struct Case {
    const char* label;
    std::u16string name;
    UINT32 attributes;
    std::vector<UINT8> data;
    EFI_STATUS expected;
  };
  // The cases run in order, so "NewRuntime" is created before the last case deletes it. A volatile
  // runtime variable can be neither created nor deleted at runtime. A hidden variable cannot be
  // rewritten, and deleting it reports it as absent.
  const Case cases[] = {
      {"rewrite runtime variable", u"Runtime", rt, {5}, EFI_SUCCESS},
      {"create runtime variable", u"NewRuntime", rt, {5}, EFI_SUCCESS},
      {"create boot-service variable", u"NewBoot", kNv | kBs, {5}, EFI_INVALID_PARAMETER},
      {"create volatile runtime variable", u"NewVolatile", kBs | kRt, {5}, EFI_INVALID_PARAMETER},
      {"shadow a hidden variable", u"BootOnly", rt, {5}, EFI_INVALID_PARAMETER},
      {"delete a hidden variable", u"BootOnly", 0, {}, EFI_NOT_FOUND},
      {"delete read-only volatile data", u"RuntimeVolatile", 0, {}, EFI_WRITE_PROTECTED},
      {"delete runtime variable", u"NewRuntime", 0, {}, EFI_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Set(c.name, kGuidA, c.attributes, c.data), c.expected);
  }
  EXPECT_EQ(Get(u"Runtime", kGuidA).data, std::vector<UINT8>{5});
  // The refused delete left the volatile runtime variable's data in place.
  EXPECT_EQ(Get(u"RuntimeVolatile", kGuidA).data, std::vector<UINT8>{4});

  UINT64 a, b, c;
  // At runtime QueryInfo refuses attributes without runtime access. It accepts volatile runtime
  // attributes even though writes of them are refused.
  EXPECT_EQ(store_->QueryInfo(kNv | kBs, &a, &b, &c), EFI_INVALID_PARAMETER);
  EXPECT_EQ(store_->QueryInfo(rt, &a, &b, &c), EFI_SUCCESS);
  EXPECT_EQ(store_->QueryInfo(kBs | kRt, &a, &b, &c), EFI_SUCCESS);
  // The host still sees everything.
  EXPECT_EQ(store_->List().size(), 4u);
}

TEST_F(VariableStoreTest, SeedWritesOnlyAbsentVariables) {
  ASSERT_EQ(Set(u"Setup", kGuidA, kNv | kBs, {1, 1}), EFI_SUCCESS);
  bool written = true;
  // Present, even with other attributes: left alone.
  EXPECT_EQ(store_->Seed(u"Setup", kGuidA, kNv | kBs | kRt, std::vector<UINT8>{2}, &written), EFI_SUCCESS);
  EXPECT_FALSE(written);
  EXPECT_EQ(Get(u"Setup", kGuidA).data, (std::vector<UINT8>{1, 1}));

  // The same name under another GUID is a new key, so it is written with the attributes given.
  EXPECT_EQ(store_->Seed(u"Setup", kGuidB, kNv | kBs | kRt, std::vector<UINT8>{2}, &written), EFI_SUCCESS);
  EXPECT_TRUE(written);
  Read seeded = Get(u"Setup", kGuidB);
  EXPECT_EQ(seeded.attributes, kNv | kBs | kRt);
  EXPECT_EQ(seeded.data, std::vector<UINT8>{2});

  // Seeding ignores the boot phase but not the rules.
  store_->SetRuntimePhase(true);
  // Seed ignores the runtime phase, so a volatile boot-service variable is still written.
  EXPECT_EQ(store_->Seed(u"Late", kGuidA, kBs, std::vector<UINT8>{3}, &written), EFI_SUCCESS);
  EXPECT_TRUE(written);
  const std::vector<UINT8> one = {1};
  EXPECT_EQ(store_->Seed(u"db", kGuidA, 0x27, one, &written), EFI_UNSUPPORTED);
  // A refused seed sets written to false.
  EXPECT_FALSE(written);
  // Seed cannot delete: attributes 0 and, on the next line, empty data are both parameter errors.
  EXPECT_EQ(store_->Seed(u"X", kGuidA, 0, one), EFI_INVALID_PARAMETER);
  EXPECT_EQ(store_->Seed(u"X", kGuidA, kBs, {}), EFI_INVALID_PARAMETER);
  EXPECT_EQ(store_->Seed(u"", kGuidA, kBs, one), EFI_INVALID_PARAMETER);
  // A name with an embedded NUL is refused even though the view carries its full length.
  EXPECT_EQ(store_->Seed(std::u16string_view(u"A\0B", 3), kGuidA, kBs, one), EFI_INVALID_PARAMETER);
  // 8 name bytes plus 300 data bytes exceed the 256-byte variable limit.
  EXPECT_EQ(store_->Seed(u"Big", kGuidA, kBs, Bytes(300, 0)), EFI_OUT_OF_RESOURCES);
}

}  // namespace
}  // namespace sim
