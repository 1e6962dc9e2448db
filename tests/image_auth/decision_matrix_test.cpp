// The authorization decision on real signed images: the driver's own VerifyImage with
// the simulated signature service (OpenSSL), over images and signature lists made with
// sbsign, osslsigncode and efitools under test keys. Each row gives the databases, the
// expected status and the action recorded; sbverify and osslsigncode are asked whether
// the same signatures verify.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <regex>

#include "image_auth_policy/auth_state.h"
#include "image_auth_policy/execution_info.h"
#include "image_auth_policy/image_digest.h"
#include "image_auth_policy/signature_match.h"
#include "image_auth_policy/test_execution_table.h"
#include "image_auth_policy/test_signature_lists.h"
#include "image_auth_policy/verify_image.h"
#include "sim/board/default_board.h"
#include "sim/signature/signature_service.h"
#include "sim/testing/host_harness.h"
#include "support/frame/driver_frame.h"
#include "support/uefi/image_security.h"
#include "tests/image_auth/signed_images.h"

namespace {

namespace fs = std::filesystem;
using signedimg::Bytes;
using signedimg::Quote;
using signedimg::Shell;

// Attributes for every database and "AuditMode" variable set here: the UEFI non-volatile (1),
// boot-service (2) and runtime (4) bits together.
constexpr UINT32 kNvBsRt = 7;
// Stands in a row's action field when the decision must leave the execution table empty; a real
// action is never negative, so the check in the row loop can tell the two apart.
constexpr int kNoRecord = -1;
// A bare file path on no known device: origin unknown, checked with the deny policy.
const std::uint8_t kFilePath[] = {0x04, 0x04, 0x0C, 0x00, 'i', 0, 'm', 0, 'g', 0, 0, 0, 0x7F, 0xFF, 0x04, 0x00};

// Each test runs the driver's VerifyImage inside a host harness built from the default board.
// Files are shared across the whole suite, while the harness, the variables and the driver state
// are rebuilt per test and, in the matrix, per row.
class DecisionMatrix : public ::testing::Test {
 protected:
  // One workshop serves every test of the suite, so the images, keys and lists it prepares are
  // made once and read by name through File, SignatureOf and CertificateDer.
  static void SetUpTestSuite() { workshop_ = new signedimg::Workshop(); }
  static void TearDownTestSuite() {
    delete workshop_;
    workshop_ = nullptr;
  }
  void SetUp() override {
    // When the workshop reports a reason to skip, the test stops here, before any harness is
    // built, so the body never runs without its files.
    if (!workshop_->Skipped().empty()) GTEST_SKIP() << workshop_->Skipped();
    Fresh();
  }
  void TearDown() override {
    // The signature service is unbound from the pool and from the database callback before the
    // harness goes, because the callback reads harness_ and the pool is the harness's gBS; after
    // reset both would point at a destroyed harness.
    SimSignatureServiceBindPool(nullptr);
    SimSignatureServiceBindDatabases(nullptr);
    harness_.reset();
  }
  // A fresh board (no variables, no records) with the state the driver arms itself with.
  void Fresh() {
    // The old harness is dropped before the new one is made, so the two never exist at once; Fresh
    // is called from SetUp and again for every matrix row.
    harness_.reset();
    harness_ = std::make_unique<sim::testing::HostHarness>(sim::DefaultBoard());
    // The driver's state is reset and then pointed at the simulated service, so no earlier row's
    // state or service carries into the next decision.
    ImageAuthStateReset();
    gImageAuth.SignatureService = SimSignatureService();
    // Binds to the gBS of the harness just made. The database callback answers each database name
    // with the value stored under the image-security GUID in the current harness.
    SimSignatureServiceBindPool(gBS);
    SimSignatureServiceBindDatabases(
        [this](std::u16string_view name) { return harness_->variables().Value(name, kImageSecurityDatabaseGuid); });
  }

  // "name.esl" files made by efitools, or lists built here.
  Bytes Esl(const std::string& name) { return signedimg::ReadFile(workshop_->File(name + ".esl")); }

  // Reads the 4-byte PE header offset at 0x3C of the DOS header, then computes the image digest
  // with the algorithm chosen by index. If ComputeImageDigest fails, the expectation fails, and
  // the zero-initialised digest gives an empty result. The image must hold at least 0x40 bytes.
  static Bytes Digest(const Bytes& image, UINT32 index) {
    ImageDigest digest{};
    std::uint32_t peOffset = 0;
    std::memcpy(&peOffset, image.data() + 0x3C, 4);
    EXPECT_TRUE(
        ComputeImageDigest(SimSignatureService(), ImageBuffer{image.data(), image.size()}, peOffset, index, &digest));
    return Bytes(digest.Value, digest.Value + digest.DigestSize);
  }
  // A one-entry signature list whose type matches the digest algorithm, so the list can match the
  // file's image hash in db or dbx.
  Bytes HashList(const std::string& image, UINT32 index) {
    return testsig::SignatureList(DigestAlgorithmSignatureType(index),
                                  {Digest(signedimg::ReadFile(workshop_->File(image)), index)});
  }
  // Hashes the certificate's to-be-signed DER with SHA-256 and wraps it as a one-entry X.509
  // SHA-256 revocation list carrying the revocation time. An empty TBS fails the expectation, and
  // the list is still built.
  Bytes TbsList(const std::string& certificate, const EFI_TIME& revoked) {
    const Bytes tbs = workshop_->TbsDer(certificate);
    EXPECT_FALSE(tbs.empty());
    unsigned char hash[32];
    unsigned int n = 0;
    EXPECT_EQ(1, EVP_Digest(tbs.data(), tbs.size(), hash, &n, EVP_sha256(), nullptr));
    return testsig::SignatureList(kCertX509Sha256Guid, {testsig::RevocationEntry(Bytes(hash, hash + 32), revoked)});
  }

  // Size 0 with no data deletes the variable first. Then data is written only when the lists are
  // non-empty, so an empty vector leaves the database absent rather than present and empty.
  void SetDatabase(const CHAR16* name, const std::vector<Bytes>& lists) {
    const Bytes data = testsig::Concat(lists);
    harness_->variables().Set(name, &kImageSecurityDatabaseGuid, kNvBsRt, 0, nullptr);
    if (!data.empty())
      ASSERT_EQ(EFI_SUCCESS,
                harness_->variables().Set(name, &kImageSecurityDatabaseGuid, kNvBsRt, data.size(), data.data()));
  }

  // Reads the file into a writable buffer and decides it as if loaded from the bare "img" file
  // path, with the same fixed arguments in every call.
  EFI_STATUS Decide(const std::string& image) {
    Bytes bytes = signedimg::ReadFile(workshop_->File(image));
    return VerifyImage(0, reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(kFilePath), bytes.data(), bytes.size(), 0);
  }

  // Parses the execution table the driver installed as a configuration table under the
  // image-security GUID; it is empty when no record was made.
  std::vector<testsig::ExecutionRecord> Records() {
    return testsig::ReadExecutionTable(harness_->core().ConfigurationTable(kImageSecurityDatabaseGuid));
  }

  static signedimg::Workshop* workshop_;
  std::unique_ptr<sim::testing::HostHarness> harness_;
};

signedimg::Workshop* DecisionMatrix::workshop_ = nullptr;

// GetVariable of the board, and one that fails for "dbx" and asks the board otherwise.
decltype(EFI_RUNTIME_SERVICES::GetVariable) gBoardGetVariable = nullptr;
// Serves every variable except "dbx" through gBoardGetVariable, which the row loop saves before
// installing this function, so that pointer is set whenever this runs.
EFI_STATUS EFIAPI DbxUnreadable(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes, UINTN* size, VOID* data) {
  if (std::u16string_view(name) == u"dbx") return EFI_DEVICE_ERROR;
  return gBoardGetVariable(name, guid, attributes, size, data);
}

// Converts Unix seconds to a UTC EFI_TIME. gmtime_r counts years from 1900 and months from 0,
// hence the +1900 and +1. For example, 86400 gives 1970-01-02 00:00:00.
EFI_TIME FromSeconds(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return testsig::Time(static_cast<UINT16>(tm.tm_year + 1900), static_cast<UINT8>(tm.tm_mon + 1),
                       static_cast<UINT8>(tm.tm_mday), static_cast<UINT8>(tm.tm_hour), static_cast<UINT8>(tm.tm_min),
                       static_cast<UINT8>(tm.tm_sec));
}

// A list with one 32-bit field replaced (16 SignatureListSize, 20 SignatureHeaderSize,
// 24 SignatureSize).
Bytes WithField(Bytes list, std::size_t at, std::uint32_t value) {
  // Overwrites four bytes at the given offset in host byte order. For example, at 24 with 15 it
  // states a SignatureSize of 15.
  std::memcpy(list.data() + at, &value, 4);
  return list;
}

// `n` SHA-256 hashes of nothing in particular, as a revocation list of a real "dbx" starts.
Bytes ManyHashes(std::size_t n) {
  // Entry i is 32 copies of the byte i*7+1, truncated to 8 bits: i=0 gives 0x01, i=1 gives 0x08,
  // i=37 gives 260, which wraps to 4. Since 7 is odd, the 64 entries are all different.
  std::vector<Bytes> hashes;
  for (std::size_t i = 0; i < n; ++i) hashes.push_back(Bytes(32, static_cast<std::uint8_t>(i * 7 + 1)));
  return testsig::SignatureList(kCertSha256Guid, hashes);
}

TEST_F(DecisionMatrix, Rows) {
  // The timestamp's time in seconds; revocation times in the rows are placed a day (86400 s)
  // before it, at it, or after it.
  const std::int64_t t = workshop_->TimestampTime();
  const Bytes dbCa = Esl("ca"), dbSigner = Esl("signer"), dbOther = Esl("other");
  const Bytes dbtTsaRoot = Esl("tsaroot"), dbtTsa = Esl("tsa");
  // The SHA-1, unknown-type and SHA-384 lists each hold a single filler entry that no image here
  // hashes to, so they can only be passed over.
  const Bytes sha1List = testsig::SignatureList(kCertSha1Guid, {Bytes(20, 0x5A)});
  const Bytes unknownList = testsig::SignatureList("0F0E0D0C-0B0A-0908-0706-050403020100"_guid, {Bytes(8, 0x5A)});
  const Bytes sha384List = testsig::SignatureList(kCertSha384Guid, {Bytes(48, 0x5A)});
  // Malformed lists, each made from the unrelated CA's list, which revokes nothing.
  const Bytes zeroSizeList = WithField(Bytes(dbOther.begin(), dbOther.begin() + 28), 16, 0);
  // States one byte more than the list holds, so a reader trusting the size would step past the
  // variable's end.
  const Bytes pastTheVariable = WithField(dbOther, 16, static_cast<std::uint32_t>(dbOther.size() + 1));
  // A header size equal to the whole list leaves the 28-byte header plus that header larger than
  // the list's stated size.
  const Bytes belowItsHeader = WithField(dbOther, 20, static_cast<std::uint32_t>(dbOther.size()));
  // A signature size of 15 cannot even hold the 16-byte owner GUID that opens each entry.
  const Bytes entryBelowOwner = WithField(dbOther, 24, 15);
  // The body after the 28-byte header is one entry here. Stating one byte less than the body makes
  // the entry size not divide it; for an 800-byte body, 799 does not go into 800.
  const Bytes entryNotDividing = WithField(dbOther, 24, static_cast<std::uint32_t>(dbOther.size() - 28 - 1));
  // Drops the final byte and restates the list size to match, so the header is consistent but the
  // last entry is one byte short.
  const Bytes shortLastEntry =
      WithField(Bytes(dbOther.begin(), dbOther.end() - 1), 16, static_cast<std::uint32_t>(dbOther.size() - 1));
  // Revokes the CA's to-be-signed hash as of 1970-01-01, which the rows below treat as revoked at
  // every signing time.
  const Bytes ca1970 = TbsList("ca", testsig::Time(1970, 1, 1));
  // Each of db, dbx and dbt is the concatenation of its lists. An empty vector leaves that
  // variable absent, and audit 0 leaves "AuditMode" unset.
  struct Row {
    const char* what;
    const char* image;
    std::vector<Bytes> db, dbx, dbt;
    bool dbxUnreadable;
    EFI_STATUS status;
    int action;  // of the one record; kNoRecord when none is expected
    UINT8 audit = 0;
  };
  const Row rows[] = {
      {"unsigned, CA in db", "unsigned.efi", {dbCa}, {}, {}, false, EFI_ACCESS_DENIED, 1},
      {"sbsign, CA in db", "sbsign.efi", {dbCa}, {}, {}, false, EFI_SUCCESS, kNoRecord},
      {"osslsigncode SHA-256, CA in db", "sha256.efi", {dbCa}, {}, {}, false, EFI_SUCCESS, kNoRecord},
      {"osslsigncode SHA-384, CA in db", "sha384.efi", {dbCa}, {}, {}, false, EFI_SUCCESS, kNoRecord},
      {"osslsigncode SHA-512, CA in db", "sha512.efi", {dbCa}, {}, {}, false, EFI_SUCCESS, kNoRecord},
      {"sbsign, signer in db", "sbsign.efi", {dbSigner}, {}, {}, false, EFI_SUCCESS, kNoRecord},
      {"osslsigncode SHA-512, signer in db", "sha512.efi", {dbSigner}, {}, {}, false, EFI_SUCCESS, kNoRecord},
      {"sbsign, unrelated CA in db", "sbsign.efi", {dbOther}, {}, {}, false, EFI_ACCESS_DENIED, 1},
      {"sbsign, nothing in db", "sbsign.efi", {}, {}, {}, false, EFI_ACCESS_DENIED, 1},
      {"unsigned, SHA-256 hash in db (efitools)",
       "unsigned.efi",
       {Esl("unsigned.hash")},
       {},
       {},
       false,
       EFI_SUCCESS,
       kNoRecord},
      {"unsigned, SHA-384 hash in db",
       "unsigned.efi",
       {HashList("unsigned.efi", kDigestSha384)},
       {},
       {},
       false,
       EFI_SUCCESS,
       kNoRecord},
      {"unsigned, SHA-512 hash in db",
       "unsigned.efi",
       {HashList("unsigned.efi", kDigestSha512)},
       {},
       {},
       false,
       EFI_SUCCESS,
       kNoRecord},
      {"signed SHA-384, unrelated CA and its SHA-256 hash in db",
       "sha384.efi",
       {dbOther, HashList("sha384.efi", kDigestSha256)},
       {},
       {},
       false,
       EFI_SUCCESS,
       kNoRecord},
      {"unsigned, SHA-256 hash in db and dbx",
       "unsigned.efi",
       {Esl("unsigned.hash")},
       {Esl("unsigned.hash")},
       {},
       false,
       EFI_ACCESS_DENIED,
       1},
      {"sbsign, CA in db, its SHA-256 hash in dbx",
       "sbsign.efi",
       {dbCa},
       {HashList("sbsign.efi", kDigestSha256)},
       {},
       false,
       EFI_ACCESS_DENIED,
       1},
      {"SHA-512 signed, CA in db, its SHA-384 hash in dbx",
       "sha512.efi",
       {dbCa},
       {HashList("sha512.efi", kDigestSha384)},
       {},
       false,
       EFI_ACCESS_DENIED,
       1},
      {"sbsign, CA in db, signer in dbx", "sbsign.efi", {dbCa}, {dbSigner}, {}, false, EFI_ACCESS_DENIED, 1},
      {"sbsign, CA in db and dbx", "sbsign.efi", {dbCa}, {dbCa}, {}, false, EFI_ACCESS_DENIED, 1},
      {"sbsign, CA in db, unrelated CA in dbx", "sbsign.efi", {dbCa}, {dbOther}, {}, false, EFI_SUCCESS, kNoRecord},
      {"signer's TBS hash in dbx, revoked 1970 (for all time)",
       "timestamped.efi",
       {dbCa},
       {TbsList("signer", testsig::Time(1970, 1, 1))},
       {dbtTsaRoot},
       false,
       EFI_ACCESS_DENIED,
       1},
      {"TBS revoked a day after the timestamp, TSA root in dbt",
       "timestamped.efi",
       {dbCa},
       {TbsList("signer", FromSeconds(t + 86400))},
       {dbtTsaRoot},
       false,
       EFI_SUCCESS,
       kNoRecord},
      {"TBS revoked a day after the timestamp, TSA in dbt",
       "timestamped.efi",
       {dbCa},
       {TbsList("signer", FromSeconds(t + 86400))},
       {dbtTsa},
       false,
       EFI_SUCCESS,
       kNoRecord},
      {"TBS revoked a day before the timestamp",
       "timestamped.efi",
       {dbCa},
       {TbsList("signer", FromSeconds(t - 86400))},
       {dbtTsaRoot},
       false,
       EFI_ACCESS_DENIED,
       1},
      {"TBS revoked at the timestamp",
       "timestamped.efi",
       {dbCa},
       {TbsList("signer", FromSeconds(t))},
       {dbtTsaRoot},
       false,
       EFI_ACCESS_DENIED,
       1},
      {"TBS revoked after the timestamp, no dbt",
       "timestamped.efi",
       {dbCa},
       {TbsList("signer", FromSeconds(t + 86400))},
       {},
       false,
       EFI_ACCESS_DENIED,
       1},
      {"TBS revoked after, dbt of another authority",
       "timestamped.efi",
       {dbCa},
       {TbsList("signer", FromSeconds(t + 86400))},
       {dbOther},
       false,
       EFI_ACCESS_DENIED,
       1},
      {"TBS revoked after, image without a timestamp",
       "sbsign.efi",
       {dbCa},
       {TbsList("signer", FromSeconds(t + 86400))},
       {dbtTsaRoot},
       false,
       EFI_ACCESS_DENIED,
       1},
      {"sbsign, CA in db, dbx unreadable", "sbsign.efi", {dbCa}, {}, {}, true, EFI_ACCESS_DENIED, 1},
      {"unsigned, dbx unreadable", "unsigned.efi", {Esl("unsigned.hash")}, {}, {}, true, EFI_ACCESS_DENIED, 1},

      // A list that cannot match is passed over; the lists after it still count.
      {"SHA-256 signed, dbx: many SHA-256 hashes then the signer",
       "sha256.efi",
       {dbCa},
       {ManyHashes(64), dbSigner},
       {},
       false,
       EFI_ACCESS_DENIED,
       1},
      {"SHA-384 signed, dbx: many SHA-256 hashes then the signer",
       "sha384.efi",
       {dbCa},
       {ManyHashes(64), dbSigner},
       {},
       false,
       EFI_ACCESS_DENIED,
       1},
      {"SHA-512 signed, dbx: many SHA-256 hashes then the signer",
       "sha512.efi",
       {dbCa},
       {ManyHashes(64), dbSigner},
       {},
       false,
       EFI_ACCESS_DENIED,
       1},
      {"dbx: a SHA-1 list then the signer",
       "sha256.efi",
       {dbCa},
       {sha1List, dbSigner},
       {},
       false,
       EFI_ACCESS_DENIED,
       1},
      {"dbx: an unknown list then the signer",
       "sha256.efi",
       {dbCa},
       {unknownList, dbSigner},
       {},
       false,
       EFI_ACCESS_DENIED,
       1},
      {"db: SHA-384, SHA-1 and unknown lists before the CA",
       "sha256.efi",
       {sha384List, sha1List, unknownList, dbCa},
       {},
       {},
       false,
       EFI_SUCCESS,
       kNoRecord},

      // A malformed "dbx" cannot be read: it refuses every checked image.
      {"dbx: a zero-size list then the signer",
       "sbsign.efi",
       {dbCa},
       {zeroSizeList, dbSigner},
       {},
       false,
       EFI_ACCESS_DENIED,
       1},
      {"dbx: list size past the variable", "sbsign.efi", {dbCa}, {pastTheVariable}, {}, false, EFI_ACCESS_DENIED, 1},
      {"dbx: list size below its header", "sbsign.efi", {dbCa}, {belowItsHeader}, {}, false, EFI_ACCESS_DENIED, 1},
      {"dbx: signature size below 16", "sbsign.efi", {dbCa}, {entryBelowOwner}, {}, false, EFI_ACCESS_DENIED, 1},
      {"dbx: signature size not dividing the body",
       "sbsign.efi",
       {dbCa},
       {entryNotDividing},
       {},
       false,
       EFI_ACCESS_DENIED,
       1},
      {"dbx: a short last entry",
       "unsigned.efi",
       {Esl("unsigned.hash")},
       {shortLastEntry},
       {},
       false,
       EFI_ACCESS_DENIED,
       1},
      {"dbx: the unrelated CA, well-formed", "sbsign.efi", {dbCa}, {dbOther}, {}, false, EFI_SUCCESS, kNoRecord},
      // In "db" a malformed list and what follows it are ignored.
      {"db: a zero-size list then the CA", "sbsign.efi", {zeroSizeList, dbCa}, {}, {}, false, EFI_ACCESS_DENIED, 1},
      {"db: a short last entry then the CA", "sbsign.efi", {shortLastEntry, dbCa}, {}, {}, false, EFI_ACCESS_DENIED, 1},
      {"db: the CA then a malformed list",
       "sbsign.efi",
       {dbCa, entryNotDividing},
       {},
       {},
       false,
       EFI_SUCCESS,
       kNoRecord},

      // A to-be-signed hash revokes any certificate from the signer up to the db anchor,
      // also one the signature does not carry.
      {"CA revoked by to-be-signed hash", "sbsign.efi", {dbCa}, {ca1970}, {}, false, EFI_ACCESS_DENIED, 1},
      {"CA revoked by to-be-signed hash, SHA-512 signed",
       "sha512.efi",
       {dbCa},
       {ca1970},
       {},
       false,
       EFI_ACCESS_DENIED,
       1},
      {"signer in db, CA revoked by to-be-signed hash: the chain stops at the signer",
       "sbsign.efi",
       {dbSigner},
       {ca1970},
       {},
       false,
       EFI_SUCCESS,
       kNoRecord},

      // Signing times are 64-bit.
      {"timestamp 2040, signer revoked 2030",
       "timestamped2040.efi",
       {dbCa},
       {TbsList("signer", testsig::Time(2030, 1, 1))},
       {dbtTsaRoot},
       false,
       EFI_ACCESS_DENIED,
       1},
      {"timestamp 2040, signer revoked 2041",
       "timestamped2040.efi",
       {dbCa},
       {TbsList("signer", testsig::Time(2041, 1, 1))},
       {dbtTsaRoot},
       false,
       EFI_SUCCESS,
       kNoRecord},

      // SHA-1 image hashes in dbx revoke.
      {"unsigned, SHA-256 hash in db, SHA-1 hash in dbx",
       "unsigned.efi",
       {Esl("unsigned.hash")},
       {HashList("unsigned.efi", kDigestSha1)},
       {},
       false,
       EFI_ACCESS_DENIED,
       1},
      {"sbsign, CA in db, its SHA-1 hash in dbx",
       "sbsign.efi",
       {dbCa},
       {HashList("sbsign.efi", kDigestSha1)},
       {},
       false,
       EFI_ACCESS_DENIED,
       1},

      // A dbx match is final in every audit mode: a later allowed signature does not undo it.
      {"two signatures, the first revoked", "twosigs.efi", {dbCa}, {dbOther}, {}, false, EFI_ACCESS_DENIED, 1},
      {"two signatures, the first revoked, audit mode 2",
       "twosigs.efi",
       {dbCa},
       {dbOther},
       {},
       false,
       EFI_ACCESS_DENIED,
       1,
       2},
      {"two signatures, the first revoked, audit mode 3",
       "twosigs.efi",
       {dbCa},
       {dbOther},
       {},
       false,
       EFI_ACCESS_DENIED,
       1,
       3},
      {"audit mode 2, revoked signature, image hash in db",
       "byother.efi",
       {HashList("byother.efi", kDigestSha256)},
       {dbOther},
       {},
       false,
       EFI_ACCESS_DENIED,
       1,
       2},
      {"two signatures, neither revoked", "twosigs.efi", {dbCa}, {}, {}, false, EFI_SUCCESS, kNoRecord},
  };
  // Each row starts from a fresh harness, so no variable, record or replaced service from an
  // earlier row reaches it.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Fresh();
    SetDatabase(kDbName, row.db);
    SetDatabase(kDbxName, row.dbx);
    SetDatabase(kDbtName, row.dbt);
    if (row.audit != 0) harness_->variables().Set(u"AuditMode", &kGlobalVariableGuid, kNvBsRt, 1, &row.audit);
    // The board's GetVariable is saved before every decision, even when it is not replaced, so
    // restoring it after Decide is the same step for every row. A failed EXPECT does not return
    // early, so the restore always runs.
    EFI_RUNTIME_SERVICES* rt = gST->RuntimeServices;
    gBoardGetVariable = rt->GetVariable;
    if (row.dbxUnreadable) rt->GetVariable = DbxUnreadable;
    EXPECT_EQ(row.status, Decide(row.image));
    rt->GetVariable = gBoardGetVariable;
    const auto records = Records();
    // A denial leaves exactly one record, named "img" after the file node in kFilePath; an allowed
    // image leaves none.
    if (row.action == kNoRecord) {
      EXPECT_TRUE(records.empty());
    } else {
      ASSERT_EQ(1u, records.size());
      EXPECT_EQ(static_cast<UINT32>(row.action), records[0].action);
      EXPECT_EQ(u"img", records[0].name);
    }
  }
}

}  // namespace

namespace {

// Whether a signature verifies with a trusted certificate: the decision with that
// certificate alone in "db", against sbverify and osslsigncode on the same file.
TEST_F(DecisionMatrix, ToolsAgreeOnWhichSignaturesVerify) {
  // Fifteen cases: five images times three single-certificate databases, each compared with
  // whichever tools can judge it.
  for (const char* image : {"sbsign.efi", "sha256.efi", "sha384.efi", "sha512.efi", "timestamped.efi"}) {
    for (const char* certificate : {"ca", "signer", "other"}) {
      SCOPED_TRACE(std::string(image) + " with " + certificate);
      Fresh();
      SetDatabase(kDbName, {Esl(certificate)});
      // The driver's verdict: allowed with only this certificate in db, no dbx and no dbt.
      const bool ours = Decide(image) == EFI_SUCCESS;
      const fs::path crt = workshop_->File(std::string(certificate) + ".crt");
      // sbverify computes SHA-256 image digests only.
      if (std::string(image) != "sha384.efi" && std::string(image) != "sha512.efi") {
        // sbverify's exit status alone is the verdict; 0 means the signature verified against the
        // given certificate.
        const bool sbverify =
            Shell("sbverify --cert " + Quote(crt) + " " + Quote(workshop_->File(image))).exitCode == 0;
        EXPECT_EQ(sbverify, ours);
      }
      // osslsigncode wants a self-signed anchor, so it is asked about the CAs only.
      if (std::string(certificate) != "signer") {
        // osslsigncode's exit status 0 means the chain verified up to the given CA file.
        const bool osslsigncode =
            Shell("osslsigncode verify -CAfile " + Quote(crt) + " -in " + Quote(workshop_->File(image))).exitCode == 0;
        EXPECT_EQ(osslsigncode, ours);
      }
      // Both the CA and the signer anchor every one of these images, and the unrelated CA anchors
      // none.
      EXPECT_EQ(std::string(certificate) != "other", ours);
    }
  }
}

// Calls the simulated service's Pkcs7Operation directly on each real signature, through the same
// arguments the driver passes.
TEST_F(DecisionMatrix, Pkcs7OperationsOnRealSignatures) {
  SignatureServiceProtocol* service = SimSignatureService();
  const struct {
    const char* image;
    UINT8 index;
  } algorithms[] = {{"sbsign.efi", 1}, {"sha256.efi", 1}, {"sha384.efi", 2}, {"sha512.efi", 3}};
  for (const auto& a : algorithms) {
    SCOPED_TRACE(a.image);
    const Bytes signature = workshop_->SignatureOf(a.image);
    ASSERT_FALSE(signature.empty());
    // Pre-set to 0xFF so a call that returns success without writing the index still fails the
    // comparison.
    UINT8 index = 0xFF;
    VOID* buffer = &index;
    UINTN size = 0;
    EXPECT_EQ(EFI_SUCCESS, service->Pkcs7Operation(service, signature.data(), signature.size(), nullptr, 0, &buffer,
                                                   &size, kPkcs7DigestAlgorithm, 1));
    EXPECT_EQ(a.index, index);
    // Operation 1 with the signed digest and the CA; a changed digest does not verify.
    Bytes digest = Digest(signedimg::ReadFile(workshop_->File(a.image)), a.index);
    const Bytes ca = workshop_->CertificateDer("ca");
    // d points into digest's own storage, so flipping digest[0] below changes what the second
    // verify call reads without updating d or n.
    VOID* d = digest.data();
    UINTN n = digest.size();
    EXPECT_EQ(EFI_SUCCESS, service->Pkcs7Operation(service, signature.data(), signature.size(), ca.data(), ca.size(),
                                                   &d, &n, kPkcs7VerifyTrusted, 3));
    // One changed bit in the first byte is enough for the signed digest to mismatch.
    digest[0] ^= 1;
    EXPECT_EQ(EFI_SECURITY_VIOLATION, service->Pkcs7Operation(service, signature.data(), signature.size(), ca.data(),
                                                              ca.size(), &d, &n, kPkcs7VerifyTrusted, 3));
    // Operation 17: the signer's certificate, as a pool list the caller frees.
    VOID* list = nullptr;
    UINTN listSize = 0;
    // The list is read as a count byte at 0, a 4-byte certificate size at 1 and an 8-byte address
    // at 5 that points at the DER; the list is then freed from the pool.
    ASSERT_EQ(EFI_SUCCESS, service->Pkcs7Operation(service, signature.data(), signature.size(), nullptr, 0, &list,
                                                   &listSize, kPkcs7SignerCertificates, 3));
    const auto* bytes = static_cast<const UINT8*>(list);
    ASSERT_EQ(1, bytes[0]);
    UINT32 certificateSize = 0;
    UINT64 address = 0;
    std::memcpy(&certificateSize, bytes + 1, 4);
    std::memcpy(&address, bytes + 5, 8);
    const auto* der = reinterpret_cast<const UINT8*>(static_cast<std::uintptr_t>(address));
    EXPECT_EQ(workshop_->CertificateDer("signer"), Bytes(der, der + certificateSize));
    gBS->FreePool(list);
    // Close takes no signature and no buffers; it is called once per image after that image's
    // operations.
    EXPECT_EQ(EFI_SUCCESS, service->Pkcs7Operation(service, nullptr, 0, nullptr, 0, nullptr, nullptr, kPkcs7Close, 0));
  }

  // The timestamp's time, as osslsigncode prints it too.
  const Bytes stamped = workshop_->SignatureOf("timestamped.efi");
  const Bytes tsaRoot = workshop_->CertificateDer("tsaroot");
  const Bytes other = workshop_->CertificateDer("other");
  // The timestamp query returns the signing time in seconds through n, which is compared with the
  // workshop's time; the buffer's contents are not checked.
  UINT8 unused[32] = {};
  VOID* d = unused;
  UINTN n = sizeof(unused);
  ASSERT_EQ(EFI_SUCCESS, service->Pkcs7Operation(service, stamped.data(), stamped.size(), tsaRoot.data(),
                                                 tsaRoot.size(), &d, &n, kPkcs7Timestamp, 3));
  EXPECT_EQ(static_cast<UINTN>(workshop_->TimestampTime()), n);
  // With the unrelated CA as the timestamp anchor, no timestamp is found, rather than an error
  // being given.
  EXPECT_EQ(EFI_NOT_FOUND, service->Pkcs7Operation(service, stamped.data(), stamped.size(), other.data(), other.size(),
                                                   &d, &n, kPkcs7Timestamp, 3));
  // osslsigncode checks the same timestamp with the CA and the TSA root, so both sides agree on
  // one signature.
  const auto verify =
      Shell("osslsigncode verify -CAfile " + Quote(workshop_->File("ca.crt")) + " -TSA-CAfile " +
            Quote(workshop_->File("tsaroot.crt")) + " -in " + Quote(workshop_->File("timestamped.efi")));
  EXPECT_NE(std::string::npos, verify.output.find("Timestamp Server Signature verification: ok")) << verify.output;
}

// Every operation on a signature that does not parse must give EFI_INVALID_PARAMETER, not some
// other status.
TEST_F(DecisionMatrix, MalformedSignaturesGiveAFailureStatus) {
  SignatureServiceProtocol* service = SimSignatureService();
  const Bytes good = workshop_->SignatureOf("sha256.efi");
  const Bytes ca = workshop_->CertificateDer("ca");
  // A lone DER SEQUENCE tag with no length, the first half of a good signature, and 64 bytes of
  // 0xFF.
  std::vector<Bytes> bad = {Bytes{0x30}, Bytes(good.begin(), good.begin() + good.size() / 2), Bytes(64, 0xFF)};
  // Starts from a good signature and changes only one bit of its outer length byte, so the tag
  // stays valid while the stated length is wrong.
  Bytes flipped = good;
  flipped[1] ^= 0x40;  // the outer length
  bad.push_back(flipped);
  // Four signatures times six operations: 24 calls in all.
  for (const Bytes& signature : bad) {
    for (const UINT8 operation : {kPkcs7DigestAlgorithm, kPkcs7VerifyTrusted, kPkcs7Revoked, kPkcs7Timestamp,
                                  kPkcs7SignerCertificates, kPkcs7ChainCertificates}) {
      SCOPED_TRACE(testing::Message() << "operation " << int(operation) << ", " << signature.size() << " bytes");
      UINT8 scratch[64] = {};
      // The certificate-list operations get a null output pointer to fill, the rest a scratch
      // buffer; the digest-algorithm query is given size 0.
      VOID* d = operation == kPkcs7SignerCertificates || operation == kPkcs7ChainCertificates ? nullptr : scratch;
      UINTN n = operation == kPkcs7DigestAlgorithm ? 0 : 32;
      EXPECT_EQ(EFI_INVALID_PARAMETER, service->Pkcs7Operation(service, signature.data(), signature.size(), ca.data(),
                                                               ca.size(), &d, &n, operation, 3));
    }
  }
}

TEST_F(DecisionMatrix, AuditModeAllowsARevokedImageAndRecordsItsChecks) {
  // One byte of the literal is stored, 0x01, without its terminating NUL.
  harness_->variables().Set(u"AuditMode", &kGlobalVariableGuid, kNvBsRt, 1, "\x01");
  SetDatabase(kDbName, {Esl("ca")});
  SetDatabase(kDbxName, {HashList("sbsign.efi", kDigestSha256)});
  EXPECT_EQ(EFI_SUCCESS, Decide("sbsign.efi"));
  const auto records = Records();
  // The signer certificate (9: a dbx match came first), then one record per digest
  // algorithm: in dbx (12), then neither (9, 9).
  ASSERT_EQ(4u, records.size());
  EXPECT_EQ(9u, records[0].action);
  // The certificate starts after 44 bytes: the 28-byte list header and the 16-byte entry owner.
  EXPECT_EQ(workshop_->CertificateDer("signer"), Bytes(records[0].list.begin() + 44, records[0].list.end()));
  const UINT32 digestActions[] = {12, 9, 9};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(digestActions[i], records[1 + i].action);
}

// Debian's signed GRUB (read as data, never run) under "Debian Secure Boot CA" from the
// shim-unsigned package.
TEST_F(DecisionMatrix, DebianSignedGrub) {
  const fs::path dir = workshop_->Dir() / "debian";
  fs::create_directories(dir);
  // apt-get download needs the package archive to be reachable, so a failure skips the test
  // instead of failing it.
  const auto download = Shell("cd " + Quote(dir) + " && apt-get download grub-efi-amd64-signed shim-unsigned");
  if (download.exitCode != 0) GTEST_SKIP() << "Debian packages could not be downloaded: " << download.output;
  // Every downloaded package is unpacked into the same pkg directory, so the GRUB image and the CA
  // come from one tree.
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().extension() == ".deb")
      ASSERT_EQ(0, Shell("dpkg-deb -x " + Quote(entry.path()) + " " + Quote(dir / "pkg")).exitCode);
  const fs::path grub = dir / "pkg/usr/lib/grub/x86_64-efi-signed/grubx64.efi.signed";
  const fs::path ca = dir / "pkg/usr/share/shim/debian-uefi-ca.der";
  if (!fs::exists(grub) || !fs::exists(ca))
    GTEST_SKIP() << "grubx64.efi.signed or debian-uefi-ca.der not in the packages";
  // The CA ships as DER; it is converted to PEM, then to a signature list with efitools'
  // cert-to-efi-sig-list.
  ASSERT_EQ(0, Shell("openssl x509 -inform DER -in " + Quote(ca) + " -out " + Quote(dir / "ca.pem") +
                     " && cert-to-efi-sig-list " + Quote(dir / "ca.pem") + " " + Quote(dir / "ca.esl"))
                   .exitCode);
  Bytes image = signedimg::ReadFile(grub);
  const auto decide = [&] {
    return VerifyImage(0, reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(kFilePath), image.data(), image.size(), 0);
  };
  // With only Debian's CA in db, the real signature must verify and leave no record.
  SetDatabase(kDbName, {signedimg::ReadFile(dir / "ca.esl")});
  EXPECT_EQ(EFI_SUCCESS, decide());
  EXPECT_TRUE(Records().empty());
  // Its digest as osslsigncode calculates it, in dbx.
  const auto verify = Shell("osslsigncode verify -in " + Quote(grub));
  // Takes the 64 hex digits osslsigncode prints as the calculated digest, which is the image's
  // SHA-256 Authenticode hash.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(verify.output, m, std::regex("Calculated message digest *: *([0-9A-Fa-f]{64})")))
      << verify.output;
  Bytes digest;
  // Each pair of hex digits becomes one byte, for example "A3" becomes 0xA3, giving 32 bytes.
  for (std::size_t i = 0; i < 64; i += 2)
    digest.push_back(static_cast<UINT8>(std::stoul(m[1].str().substr(i, 2), nullptr, 16)));
  // The same hash in dbx must now deny the image even though db still holds its CA.
  SetDatabase(kDbxName, {testsig::SignatureList(kCertSha256Guid, {digest})});
  EXPECT_EQ(EFI_ACCESS_DENIED, decide());
  const auto records = Records();
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ(1u, records[0].action);
  // The one record carries the matching dbx hash as its entry's data, after the same 44 bytes of
  // header and owner.
  EXPECT_EQ(digest, Bytes(records[0].list.begin() + 44, records[0].list.end()));
}

}  // namespace
