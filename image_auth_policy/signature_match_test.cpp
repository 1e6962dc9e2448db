// Signature-database matching over lists built byte by byte, with a signature service
// whose PKCS#7 answers each test sets: which lists are read, in what order the walk
// stops, what a revocation time does against a verified signing time, and the time
// conversion.
#include "image_auth_policy/signature_match.h"

#include <gtest/gtest.h>

#include <cstring>

#include "image_auth_policy/test_signature_lists.h"
#include "image_auth_policy/test_signature_service.h"
#include "sim/board/default_board.h"
#include "sim/testing/host_harness.h"
#include "support/frame/driver_frame.h"

namespace {

using testsig::Bytes;
using testsig::SignatureList;
using testsig::Time;

// Attribute word used for every database variable these tests write, including the empty dbt
// written in the revocation test.
constexpr UINT32 kNvBsRt = 7;

// Tests tell entries apart by their first byte, so a single fill value both builds an entry and
// names it in the fake's rules.
Bytes Filled(std::size_t n, std::uint8_t value) { return Bytes(n, value); }

// Each test starts from a reset image-auth state, with the signature service pointed at this
// fixture's fake and a SHA-256 digest of 32 bytes of 0x11, so a SHA-256 hash entry of 32 × 0x11 is
// the entry that matches the current image.
class SignatureMatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ImageAuthStateReset();
    gImageAuth.SignatureService = fake_.Protocol();
    SetDigest(kDigestSha256, 0x11);
  }

  // Writes the whole variable under the image-security GUID; a failing ASSERT here returns only
  // from this helper, and the test goes on.
  void SetDatabase(const CHAR16* name, const Bytes& data) {
    ASSERT_EQ(EFI_SUCCESS, h_.variables().Set(name, &kImageSecurityDatabaseGuid, kNvBsRt, data.size(), data.data()));
  }

  // Value is zeroed in full before DigestSize bytes are filled, so nothing carries over from a
  // longer digest set earlier: going from SHA-384 to SHA-256 leaves bytes 32..47 at zero.
  static void SetDigest(UINT32 index, std::uint8_t fill) {
    ImageDigest& d = gImageAuth.Digest;
    d.AlgorithmIndex = index;
    d.DigestSize = DigestAlgorithmSize(index);
    d.SignatureType = DigestAlgorithmSignatureType(index);
    std::memset(d.Value, 0, sizeof(d.Value));
    std::memset(d.Value, fill, d.DigestSize);
  }

  // Every call passes the same five signature bytes, so the outcome depends only on the database
  // contents and the fake's rule, which sees the database entry of each call.
  bool Matches(const CHAR16* name, UINT8 operation) {
    static const std::uint8_t kSignature[] = {0x30, 0x03, 0x02, 0x01, 0x01};
    return SignatureMatches(kSignature, sizeof(kSignature), name, operation);
  }

  sim::testing::HostHarness h_{sim::DefaultBoard()};
  // Built with no rule; each test that needs the service installs one with SetRule.
  testsig::FakeSignatureService fake_{nullptr};
};

// Entries whose first byte is `accept` succeed for `operation`; others fail.
testsig::Pkcs7Rule AcceptFirstByte(UINT8 operation, std::uint8_t accept, UINTN signingTime = 0) {
  // For kPkcs7Timestamp the size out-parameter is how the fake hands back the verified signing
  // time; the other operations leave it untouched.
  return [=](const testsig::Pkcs7Call& call, VOID**, UINTN* size) -> EFI_STATUS {
    if (call.operation != operation || call.entry.empty() || call.entry[0] != accept) return EFI_SECURITY_VIOLATION;
    if (operation == kPkcs7Timestamp) *size = signingTime;
    return EFI_SUCCESS;
  };
}

// Expected values from Python's calendar.timegm.
TEST(TimeToSeconds, ConvertsValidTimesAndRefusesFieldsOutOfRange) {
  struct Case {
    EFI_TIME time;
    EFI_STATUS status;
    UINT64 seconds;
  };
  // Worked check: 2000-03-01 is 11017 days after 1970-01-01, and 11017 × 86400 = 951868800; the
  // second before it, 2000-02-29 23:59:59, exists only because 2000 is a leap year. 2038-01-19
  // 03:14:08 is 2^31 seconds, one past the largest signed 32-bit count.
  const Case cases[] = {
      {Time(1970, 1, 1), EFI_SUCCESS, 0},
      {Time(2000, 3, 1), EFI_SUCCESS, 951868800},
      {Time(2000, 2, 29, 23, 59, 59), EFI_SUCCESS, 951868799},
      {Time(1999, 3, 1), EFI_SUCCESS, 920246400},   // not a leap year
      {Time(2100, 3, 1), EFI_SUCCESS, 4107542400},  // divisible by 100, not by 400
      {Time(2038, 1, 19, 3, 14, 8), EFI_SUCCESS, 2147483648},
      {Time(2016, 12, 31, 23, 59, 60), EFI_SUCCESS, 1483228800},  // a leap second counts
      {Time(2001, 2, 31), EFI_SUCCESS, 983577600},                // the day is not checked: 2001-03-03
      {Time(1969, 12, 31), EFI_INVALID_PARAMETER, 0},
      {Time(2000, 0, 1), EFI_INVALID_PARAMETER, 0},
      {Time(2000, 13, 1), EFI_INVALID_PARAMETER, 0},
      {Time(2000, 1, 0), EFI_INVALID_PARAMETER, 0},
      {Time(2000, 1, 32), EFI_INVALID_PARAMETER, 0},
      {Time(2000, 1, 1, 24), EFI_INVALID_PARAMETER, 0},
      {Time(2000, 1, 1, 0, 60), EFI_INVALID_PARAMETER, 0},
      {Time(2000, 1, 1, 0, 0, 61), EFI_INVALID_PARAMETER, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.time.Year << "-" << int(c.time.Month) << "-" << int(c.time.Day));
    // Starts at a non-zero value so that the expected 0 on refused fields shows that the output is
    // written as 0 on failure, not left alone.
    UINT64 seconds = 12345;
    EXPECT_EQ(c.status, TimeToSeconds(c.time, &seconds));
    EXPECT_EQ(c.seconds, seconds);
  }
  // Time zone, daylight and nanoseconds do not move the result.
  EFI_TIME zoned = Time(2000, 3, 1);
  zoned.TimeZone = -480;
  zoned.Daylight = 1;
  zoned.Nanosecond = 999;
  UINT64 seconds = 0;
  EXPECT_EQ(EFI_SUCCESS, TimeToSeconds(zoned, &seconds));
  EXPECT_EQ(951868800u, seconds);
}

// The hash list holds two entries of 16 + 32 = 48 bytes behind a 28-byte header, so it is 124
// bytes long. B's entry starts after the certificate list's 28-byte header and A's 26-byte entry
// (16-byte owner + 10 bytes): 124 + 28 + 26 = 178, and the locator spans B's 26 bytes, owner
// included.
TEST_F(SignatureMatchTest, CertificateEntryMatchSetsTheAuthorityLocator) {
  const Bytes hashes = SignatureList(kCertSha256Guid, {Filled(32, 0x22), Filled(32, 0x33)});
  const Bytes certificates = SignatureList(kCertX509Guid, {Filled(10, 'A'), Filled(10, 'B'), Filled(10, 'C')});
  SetDatabase(kDbName, testsig::Concat({hashes, certificates}));
  fake_.SetRule(AcceptFirstByte(kPkcs7VerifyTrusted, 'B'));
  EXPECT_TRUE(Matches(kDbName, kPkcs7VerifyTrusted));
  EXPECT_EQ(hashes.size() + 28 + 26, gImageAuth.Locator.Offset);
  EXPECT_EQ(26u, gImageAuth.Locator.Size);
  // The 0x22 and 0x33 hash entries are compared locally against the 0x11 digest and cost no
  // service call.
  ASSERT_EQ(2u, fake_.Calls().size());  // A then B; C is never asked
  EXPECT_EQ(Filled(10, 'B'), fake_.Calls()[1].entry);

  // Cleared first, so the 0 expected below shows that a walk with no match leaves the locator
  // unset.
  gImageAuth.Locator = AuthorityLocator{0, 0};
  fake_.SetRule(AcceptFirstByte(kPkcs7VerifyTrusted, 'Z'));
  EXPECT_FALSE(Matches(kDbName, kPkcs7VerifyTrusted));
  EXPECT_EQ(0u, gImageAuth.Locator.Offset);
}

TEST_F(SignatureMatchTest, ListsOfOtherKindsArePassedOver) {
  // The rule accepts every entry, so a single recorded call proves that the SHA-384, SHA-1 and
  // unknown-GUID lists were never handed to the service.
  fake_.SetRule([](const testsig::Pkcs7Call&, VOID**, UINTN*) { return EFI_SUCCESS; });
  const Bytes certificates = SignatureList(kCertX509Guid, {Filled(10, 'A')});
  const Bytes unknown = SignatureList("0F0E0D0C-0B0A-0908-0706-050403020100"_guid, {Filled(8, 0x11)});
  const Bytes others[] = {SignatureList(kCertSha384Guid, {Filled(48, 0x11)}),
                          SignatureList(kCertSha1Guid, {Filled(20, 0x11)}), unknown};
  for (const CHAR16* name : {kDbName, kDbxName}) {
    SCOPED_TRACE(name == kDbName ? "db" : "dbx");
    // db is matched for trust and dbx for revocation, and each uses the operation it would be
    // asked with.
    const UINT8 operation = name == kDbName ? kPkcs7VerifyTrusted : kPkcs7Revoked;
    SetDatabase(name, testsig::Concat({others[0], others[1], others[2], certificates}));
    // fake_ keeps its calls across both loop passes, so they are cleared before each pass is
    // counted.
    fake_.ClearCalls();
    EXPECT_TRUE(Matches(name, operation));
    ASSERT_EQ(1u, fake_.Calls().size());  // only the certificate is handed to the service
    EXPECT_EQ(Filled(10, 'A'), fake_.Calls()[0].entry);
  }
  // The same holds for the digest listings: a SHA-256 hash after the other kinds is found.
  SetDatabase(kDbxName, testsig::Concat({others[0], others[2], SignatureList(kCertSha256Guid, {Filled(32, 0x11)})}));
  // The 0x11 entry matches the SHA-256 digest set in SetUp; the SHA-384 list and the unknown list
  // come before it and are stepped over.
  EXPECT_TRUE(DigestListed(kDbxName));
  EXPECT_TRUE(DigestTypeListed(kDbxName, kDigestSha256));
}

TEST_F(SignatureMatchTest, HashListOfTheCurrentDigestIsComparedWithoutTheService) {
  // The matching entry is second, so the comparison runs past the first entry instead of stopping
  // there.
  SetDatabase(kDbxName, SignatureList(kCertSha256Guid, {Filled(32, 0x99), Filled(32, 0x11)}));
  EXPECT_TRUE(Matches(kDbxName, kPkcs7Revoked));
  EXPECT_TRUE(DigestListed(kDbxName));
  EXPECT_EQ(0u, fake_.Calls().size());
  // A digest that differs from the listed one (0x12 against 0x11) no longer matches.
  SetDigest(kDigestSha256, 0x12);
  EXPECT_FALSE(Matches(kDbxName, kPkcs7Revoked));
  EXPECT_FALSE(DigestListed(kDbxName));
  // A SHA-1 digest is never compared as a hash in signature matching.
  SetDigest(kDigestSha1, 0x11);
  // The SHA-1 list holds exactly the current SHA-1 digest, and it still does not match.
  SetDatabase(kDbxName, SignatureList(kCertSha1Guid, {Filled(20, 0x11)}));
  EXPECT_FALSE(Matches(kDbxName, kPkcs7Revoked));
}

// A malformed list ends the walk of "db" (what follows it is ignored) and makes all of
// "dbx" unreadable, which forbids every image.
TEST_F(SignatureMatchTest, MalformedListsEndTheDbWalkAndMakeDbxMatch) {
  fake_.SetRule(AcceptFirstByte(kPkcs7VerifyTrusted, 'A'));
  const Bytes good = SignatureList(kCertX509Guid, {Filled(10, 'A')});
  // The list is taken by value, so each case changes its own copy; the four bytes go in host byte
  // order at 16 (list size), 20 (header size) or 24 (signature size).
  auto withField = [](Bytes list, std::size_t at, std::uint32_t value) {
    std::memcpy(list.data() + at, &value, 4);
    return list;
  };
  // 28-byte header with header size 0, then one entry of 16-byte owner plus 10 bytes, 54 bytes in
  // all. Case numbers: 27 is below the header; size 32 with an 8-byte header needs 36; 0xFFFFFFF0
  // overflows a 32-bit add; 20 does not divide the 26-byte body; 53 leaves 25 bytes for one
  // 26-byte entry.
  const Bytes base = SignatureList(kCertX509Guid, {Filled(10, 'Q')});  // 28 + 26 bytes
  struct Case {
    const char* what;
    Bytes malformed;
  };
  const Case cases[] = {
      {"list size past the data", withField(base, 16, 1000)},
      {"list size 0", withField(base, 16, 0)},
      {"list size below its fixed header", withField(base, 16, 27)},
      {"list size below its own header", withField(withField(base, 20, 8), 16, 32)},
      {"header size past the list", withField(base, 20, 0xFFFFFFF0)},
      {"signature size 0", withField(base, 24, 0)},
      {"signature size below the owner", withField(base, 24, 15)},
      {"signature size not dividing the body", withField(base, 24, 20)},
      {"short last entry", withField(base, 16, 53)},
      {"fewer bytes than a list header", Bytes(base.begin(), base.begin() + 20)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The malformed list comes first, so the walk ends before the good 'A' entry that the rule
    // would accept.
    SetDatabase(kDbName, testsig::Concat({c.malformed, good}));
    EXPECT_FALSE(Matches(kDbName, kPkcs7VerifyTrusted));
    SetDatabase(kDbName, testsig::Concat({good, c.malformed}));
    EXPECT_TRUE(Matches(kDbName, kPkcs7VerifyTrusted));

    // The good entry comes first, yet dbx still matches, because no rule accepts kPkcs7Revoked and
    // the match can come only from the malformed tail.
    SetDatabase(kDbxName, testsig::Concat({good, c.malformed}));
    EXPECT_TRUE(Matches(kDbxName, kPkcs7Revoked));  // no entry revokes, yet the list is unreadable
    EXPECT_TRUE(DigestListed(kDbxName));
    // SHA-384 is not the current digest type; an unreadable dbx answers yes for every type.
    EXPECT_TRUE(DigestTypeListed(kDbxName, kDigestSha384));
  }
  // Control case: a well-formed dbx with no revoking entry matches nothing, which shows that the
  // earlier true results came from the malformed lists.
  SetDatabase(kDbxName, good);
  EXPECT_FALSE(Matches(kDbxName, kPkcs7Revoked));
  EXPECT_FALSE(DigestListed(kDbxName));
}

TEST_F(SignatureMatchTest, UnreadableDbxForbidsEverythingAndMissingDatabasesMatchNothing) {
  fake_.SetRule([](const testsig::Pkcs7Call&, VOID**, UINTN*) { return EFI_SUCCESS; });
  // The rule accepts everything, yet an absent dbx revokes nothing and an absent db trusts
  // nothing.
  EXPECT_FALSE(Matches(kDbxName, kPkcs7Revoked));  // absent
  EXPECT_FALSE(DigestListed(kDbxName));
  EXPECT_FALSE(Matches(kDbName, kPkcs7VerifyTrusted));

  EFI_RUNTIME_SERVICES* rt = gST->RuntimeServices;
  const auto saved = rt->GetVariable;
  // Every variable read now fails with a device error. For dbx this counts as unreadable and
  // forbids everything; for db it counts as matching nothing.
  rt->GetVariable = [](const CHAR16*, const EFI_GUID*, UINT32*, UINTN*, VOID*)
                        EFIAPI -> EFI_STATUS { return EFI_DEVICE_ERROR; };
  EXPECT_TRUE(Matches(kDbxName, kPkcs7Revoked));
  EXPECT_TRUE(DigestListed(kDbxName));
  EXPECT_TRUE(DigestTypeListed(kDbxName, kDigestSha512));
  EXPECT_FALSE(Matches(kDbName, kPkcs7VerifyTrusted));
  EXPECT_FALSE(DigestListed(kDbName));
  // Put back by hand; EXPECT failures do not return, so this line always runs before the test
  // ends.
  rt->GetVariable = saved;
}

TEST_F(SignatureMatchTest, RevocationTimeAgainstVerifiedSigningTime) {
  constexpr UINTN kSigned = 951868800;       // 2000-03-01 00:00:00
  // 2208988800 is past 2147483647, so a signing time kept in a signed 32-bit count would go wrong
  // in the 2040 cases.
  constexpr UINTN kSigned2040 = 2208988800;  // 2040-01-01 00:00:00, past a signed 32-bit count
  const Bytes tbs = Filled(32, 'R');
  struct Case {
    const char* what;
    EFI_TIME revoked;
    bool dbtPresent;
    bool timestampVerifies;
    bool revokes;
    std::size_t timestampChecks;
    UINTN signedAt = kSigned;
  };
  // The revocation time is compared only with a verified timestamp. A 1970 time, an unreadable
  // time, a missing dbt or a timestamp that does not verify all leave the entry revoking, and the
  // first three ask for no timestamp at all. A time equal to the signing time still revokes; only
  // a time strictly after the signing time spares the image.
  const Case cases[] = {
      {"revoked 1970-01-01: for all time", Time(1970, 1, 1), true, true, true, 0},
      {"revocation time unreadable", Time(2000, 13, 1), true, true, true, 0},
      {"revoked after the signing time", Time(2000, 3, 1, 0, 0, 1), true, true, false, 1},
      {"revoked at the signing time", Time(2000, 3, 1), true, true, true, 1},
      {"revoked before the signing time", Time(2000, 2, 29, 23, 59, 59), true, true, true, 1},
      {"no dbt", Time(2000, 3, 2), false, true, true, 0},
      {"timestamp does not verify", Time(2000, 3, 2), true, false, true, 1},
      {"signed 2040, revoked 2030", Time(2030, 1, 1), true, true, true, 1, kSigned2040},
      {"signed 2040, revoked 2041", Time(2041, 1, 1), true, true, false, 1, kSigned2040},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Resets the auth state for each case; h_ is not rebuilt, so variables written in earlier
    // cases remain, and dbt is rewritten below in every case.
    SetUp();
    testsig::FakeSignatureService fake([&](const testsig::Pkcs7Call& call, VOID**, UINTN* size) -> EFI_STATUS {
      // Entries that begin with 'R', the fill of tbs, are reported revoked; timestamps verify only
      // against dbt's 'T' certificate, and only when the case allows it.
      if (call.operation == kPkcs7Revoked && !call.entry.empty() && call.entry[0] == 'R') return EFI_SUCCESS;
      if (call.operation == kPkcs7Timestamp && c.timestampVerifies && call.entry == Filled(10, 'T')) {
        *size = c.signedAt;
        return EFI_SUCCESS;
      }
      return EFI_NOT_FOUND;
    });
    // Replaces the fixture's fake with this per-case one, whose rule captures the case.
    gImageAuth.SignatureService = fake.Protocol();
    SetDatabase(kDbxName, SignatureList(kCertX509Sha256Guid, {testsig::RevocationEntry(tbs, c.revoked)}));
    if (c.dbtPresent) {
      SetDatabase(kDbtName, SignatureList(kCertX509Guid, {Filled(10, 'T')}));
    } else {
      // Written with size 0 and no data, so the dbt left from the previous case does not stay.
      h_.variables().Set(kDbtName, &kImageSecurityDatabaseGuid, kNvBsRt, 0, nullptr);
    }
    EXPECT_EQ(c.revokes, Matches(kDbxName, kPkcs7Revoked));
    EXPECT_EQ(c.timestampChecks, fake.CountOf(kPkcs7Timestamp));
  }
}

TEST_F(SignatureMatchTest, OneTimestampCheckServesEveryRevocationEntryOfACall) {
  fake_.SetRule([](const testsig::Pkcs7Call& call, VOID**, UINTN* size) -> EFI_STATUS {
    if (call.operation == kPkcs7Timestamp) {
      *size = 1000;
      return EFI_SUCCESS;
    }
    return call.operation == kPkcs7Revoked ? EFI_SUCCESS : EFI_NOT_FOUND;
  });
  // Both entries revoke from 2000 on; the signature was timestamped in 1970.
  SetDatabase(kDbxName,
              SignatureList(kCertX509Sha384Guid, {testsig::RevocationEntry(Filled(48, 1), Time(2000, 1, 1)),
                                                  testsig::RevocationEntry(Filled(48, 2), Time(2001, 1, 1))}));
  SetDatabase(kDbtName, SignatureList(kCertX509Guid, {Filled(10, 'T')}));
  EXPECT_FALSE(Matches(kDbxName, kPkcs7Revoked));
  EXPECT_EQ(2u, fake_.CountOf(kPkcs7Revoked));
  // Two revocation entries are checked, but the timestamp is verified once for the whole call.
  EXPECT_EQ(1u, fake_.CountOf(kPkcs7Timestamp));
  EXPECT_EQ(1000, gImageAuth.SigningTime);  // the verified time is kept for the caller
}

TEST_F(SignatureMatchTest, DigestListedComparesOnlyListsOfTheDigestTypeAndSize) {
  // SHA-384 digest of 48 × 0x44; the cases vary the list type and the entry size around it.
  SetDigest(kDigestSha384, 0x44);
  struct Case {
    const char* what;
    Bytes data;
    bool listed;
  };
  // A list counts only when both its type and its entry size are those of the digest. The same
  // bytes in a SHA-256 list, or 32-byte entries under the SHA-384 type, do not count, and the
  // certificate list in the last case is skipped even though it holds the digest bytes.
  const Case cases[] = {
      {"SHA-256 list with the same bytes", SignatureList(kCertSha256Guid, {Filled(32, 0x44)}), false},
      {"SHA-384 list, other digest", SignatureList(kCertSha384Guid, {Filled(48, 0x45)}), false},
      {"SHA-384 list with the digest second", SignatureList(kCertSha384Guid, {Filled(48, 0x45), Filled(48, 0x44)}),
       true},
      {"SHA-384 type with 32-byte entries", SignatureList(kCertSha384Guid, {Filled(32, 0x44)}), false},
      {"certificate list first, then the digest",
       testsig::Concat(
           {SignatureList(kCertX509Guid, {Filled(48, 0x44)}), SignatureList(kCertSha384Guid, {Filled(48, 0x44)})}),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetDatabase(kDbName, c.data);
    EXPECT_EQ(c.listed, DigestListed(kDbName));
    // Because of the &&, this only constrains DigestTypeListed in the listed cases, where it must
    // also be true.
    EXPECT_EQ(c.listed, DigestTypeListed(kDbName, kDigestSha384) && DigestListed(kDbName));
  }
  // No case asks the signature service; all digest lookups are local byte comparisons.
  EXPECT_EQ(0u, fake_.Calls().size());
}

}  // namespace
