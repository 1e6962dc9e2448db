// The decision on byte-built images with a signature service whose PKCS#7 answers are
// fixed by the test (the real service is exercised on real signed images in
// tests/image_auth): policies and origins, the certificate-table walk and its malformed
// forms, the digest pass, audit mode and the records each path leaves.
#include "image_auth_policy/verify_image.h"

#include <gtest/gtest.h>

#include <cstring>

#include "image_auth_policy/auth_state.h"
#include "image_auth_policy/execution_info.h"
#include "image_auth_policy/image_origin.h"
#include "image_auth_policy/signature_match.h"
#include "image_auth_policy/test_execution_table.h"
#include "image_auth_policy/test_image_builder.h"
#include "image_auth_policy/test_signature_lists.h"
#include "image_auth_policy/test_signature_service.h"
#include "image_auth_policy/trusted_fv_list.h"
#include "sim/board/default_board.h"
#include "sim/signature/signature_service.h"
#include "sim/testing/host_harness.h"
#include "support/frame/driver_frame.h"
#include "support/uefi/image_security.h"
#include "support/uefi/image_source_protocols.h"

namespace {

using testsig::Bytes;
using testsig::SignatureList;

// The variable attributes used for every variable the tests set: non-volatile, boot-service and
// runtime access, the three low UEFI attribute bits (1 | 2 | 4).
constexpr UINT32 kNvBsRt = 7;
// The fake signature service below answers on these entry bytes alone: a "db" entry equal to
// kTrustedCa verifies a signature, and a "dbx" entry equal to kRevokedCa revokes it.
const Bytes kTrustedCa = {'C', 'A'};
const Bytes kRevokedCa = {'R', 'E', 'V'};

// Device paths built node by node.
Bytes Node(UINT8 type, UINT8 subType, const Bytes& payload = {}) {
  // The node length is little-endian over the third and fourth bytes and counts the 4-byte header,
  // so a 33-byte payload gives 37 with a zero high byte.
  Bytes n = {type, subType, static_cast<UINT8>(4 + payload.size()), static_cast<UINT8>((4 + payload.size()) >> 8)};
  n.insert(n.end(), payload.begin(), payload.end());
  return n;
}
Bytes Path(const std::vector<Bytes>& nodes) {
  Bytes p = testsig::Concat(nodes);
  // The end-of-entire-path node closes every built path; without it the classifier would walk into
  // the bytes after the vector.
  const Bytes end = {0x7F, 0xFF, 0x04, 0x00};
  p.insert(p.end(), end.begin(), end.end());
  return p;
}
Bytes GuidBytes(const EFI_GUID& g) {
  const auto* b = reinterpret_cast<const UINT8*>(&g);
  return Bytes(b, b + 16);
}
// The two root nodes differ only in their last four payload bytes, so they are distinct device
// paths that can carry different block I/O protocols (fixed for kPciRoot, removable for
// kPciRoot1).
const Bytes kPciRoot = Node(2, 1, {0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0});
const Bytes kPciRoot1 = Node(2, 1, {0xD0, 0x41, 0x03, 0x0A, 1, 0, 0, 0});
const Bytes kPci13 = Node(1, 1, {3, 1});
const Bytes kFileA = Node(4, 4, {'a', 0, 0, 0});
// Type 4 subtype 7 is the firmware-volume node and subtype 6 the file node that follows it;
// subtype 8 is the ROM offset node an option-ROM path ends in.
const Bytes kFvNode = Node(4, 7, GuidBytes("11111111-2222-3333-4444-555555555555"_guid));
const Bytes kFvFileNode = Node(4, 6, GuidBytes("66666666-2222-3333-4444-555555555555"_guid));
const Bytes kRomOffsetNode = Node(4, 8, Bytes(20, 0));
const Bytes kMacNode = Node(3, 11, Bytes(33, 0));
// A vendor node whose GUID is the firmware load-file vendor GUID; the classifier treats such a
// path as firmware only when nothing but a volume file node follows it.
const Bytes kLoadFileVendor = Node(4, 3, GuidBytes(kFirmwareLoadFileVendorGuid));

const EFI_DEVICE_PATH_PROTOCOL* AsPath(const Bytes& b) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(b.data());
}

UINT64 gPciAttributes = 0;
// Stands in for the PCI I/O Attributes call: only the Get operation answers, with the value the
// current case put in gPciAttributes, which is how a case chooses embedded ROM or device ROM.
EFI_STATUS EFIAPI PciAttributes(EFI_PCI_IO_PROTOCOL*, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION operation, UINT64,
                                UINT64* result) {
  if (operation != EfiPciIoAttributeOperationGet) return EFI_UNSUPPORTED;
  *result = gPciAttributes;
  return EFI_SUCCESS;
}

class VerifyImageTest : public ::testing::Test {
 protected:
  // Runs before each test and again at the top of each table case, so every decision starts from
  // reset authorization state and an empty trusted-volume list.
  void SetUp() override {
    ImageAuthStateReset();
    TrustedFvListReset();
    gImageAuth.SignatureService = fake_.Protocol();
    pciIo_.Attributes = PciAttributes;
    // fixedMedia_ keeps RemovableMedia 0, so a path under blockIo_ classifies as fixed while one
    // under blockIo2_ classifies as removable.
    removableMedia_.RemovableMedia = 1;
    blockIo_.Media = &fixedMedia_;
    blockIo2_.Media = &removableMedia_;
  }
  void TearDown() override { TrustedFvListReset(); }

  // A handle with `protocol` (and `interface`) and the device path `path`.
  EFI_HANDLE Device(const Bytes& path, const EFI_GUID& protocol, void* interface) {
    paths_.push_back(path);
    // The installed device-path protocol points into the copy kept in paths_, which therefore has
    // to outlive the handle.
    EFI_HANDLE handle = h_.core().InstallProtocol(nullptr, kDevicePathProtocolGuid, paths_.back().data());
    h_.core().InstallProtocol(handle, protocol, interface);
    return handle;
  }

  void SetVariable(const CHAR16* name, const EFI_GUID& guid, const Bytes& value) {
    ASSERT_EQ(EFI_SUCCESS, h_.variables().Set(name, &guid, kNvBsRt, value.size(), value.data()));
  }
  void SetDatabase(const CHAR16* name, const Bytes& value) { SetVariable(name, kImageSecurityDatabaseGuid, value); }

  // Computes the expected digest independently of the code under test, taking the PE header offset
  // from the DOS header field at 0x3C; the tables compare it with what "db", "dbx" and the records
  // hold.
  static Bytes Digest(const Bytes& image, UINT32 index) {
    ImageDigest digest{};
    const UINT32 peOffset = testimg::Get32(image, 0x3C);
    EXPECT_TRUE(
        ComputeImageDigest(SimSignatureService(), ImageBuffer{image.data(), image.size()}, peOffset, index, &digest));
    return Bytes(digest.Value, digest.Value + digest.DigestSize);
  }

  // The image is taken by value because VerifyImage wants a mutable buffer.
  EFI_STATUS Verify(const Bytes& path, Bytes image) {
    return VerifyImage(0, AsPath(path), image.data(), image.size(), 0);
  }

  std::vector<testsig::ExecutionRecord> Records() {
    // The execution-information table is published as a configuration table under the
    // image-security-database GUID; installing null there clears it between cases.
    return testsig::ReadExecutionTable(h_.core().ConfigurationTable(kImageSecurityDatabaseGuid));
  }

  sim::testing::HostHarness h_{sim::DefaultBoard()};
  // Signatures name SHA-256; "CA" in "db" verifies them, "REV" in "dbx" revokes them.
  testsig::FakeSignatureService fake_{[](const testsig::Pkcs7Call& call, VOID** data, UINTN*) -> EFI_STATUS {
    switch (call.operation) {
      case kPkcs7DigestAlgorithm:
        *static_cast<UINT8*>(*data) = kDigestSha256;
        return EFI_SUCCESS;
      case kPkcs7VerifyTrusted:
        return call.entry == kTrustedCa ? EFI_SUCCESS : EFI_SECURITY_VIOLATION;
      case kPkcs7Revoked:
        return call.entry == kRevokedCa ? EFI_SUCCESS : EFI_NOT_FOUND;
      case kPkcs7Close:
        return EFI_SUCCESS;
      default:
        return EFI_NOT_FOUND;
    }
  }};
  EFI_PCI_IO_PROTOCOL pciIo_{};
  EFI_BLOCK_IO_MEDIA fixedMedia_{};
  EFI_BLOCK_IO_MEDIA removableMedia_{};
  EFI_BLOCK_IO_PROTOCOL blockIo_{};
  EFI_BLOCK_IO2_PROTOCOL blockIo2_{};
  EFI_LOAD_FILE_PROTOCOL loadFile_{};
  std::vector<Bytes> paths_;
};

TEST_F(VerifyImageTest, OriginClassifierTable) {
  // The interface pointer is irrelevant to the classifier; only the FV2 protocol's presence and
  // the handle's place in the trusted list count.
  const EFI_HANDLE fv = Device(Path({kFvNode}), kFirmwareVolume2ProtocolGuid, &fixedMedia_);
  Device(Path({kPciRoot, kPci13}), kPciIoProtocolGuid, &pciIo_);
  Device(Path({kPciRoot}), kBlockIoProtocolGuid, &blockIo_);
  Device(Path({kPciRoot1}), kBlockIo2ProtocolGuid, &blockIo2_);
  Device(Path({kLoadFileVendor}), kLoadFileProtocolGuid, &loadFile_);
  ASSERT_TRUE(TrustedFvListAppend(fv));
  struct Case {
    const char* what;
    Bytes path;
    UINT64 pciAttributes;
    ImageOrigin origin;
  };
  // A file counts as firmware only when the file node is the last node under a trusted volume; a
  // ROM offset node must also be last, and the PCI attribute then decides between firmware and
  // option ROM.
  const Case cases[] = {
      {"file in a trusted volume", Path({kFvNode, kFvFileNode}), 0, OriginFirmware},
      {"file node followed by more nodes", Path({kFvNode, kFvFileNode, kFileA}), 0, OriginUnknown},
      {"volume without a file node", Path({kFvNode, kFileA}), 0, OriginUnknown},
      {"embedded option ROM", Path({kPciRoot, kPci13, kRomOffsetNode}), EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM,
       OriginFirmware},
      {"device option ROM", Path({kPciRoot, kPci13, kRomOffsetNode}), 0, OriginOptionRom},
      {"ROM node not last", Path({kPciRoot, kPci13, kRomOffsetNode, kFileA}), 0, OriginUnknown},
      {"fixed disk (block I/O)", Path({kPciRoot, Node(4, 1, Bytes(38, 0)), kFileA}), 0, OriginFixed},
      {"removable medium (block I/O 2)", Path({kPciRoot1, Node(1, 1, {0, 2}), kFileA}), 0, OriginRemovable},
      {"file on no block device", Path({kFileA}), 0, OriginUnknown},
      {"built-in load file", Path({kLoadFileVendor}), 0, OriginFirmware},
      {"built-in load file with a volume file", Path({kLoadFileVendor, kFvFileNode}), 0, OriginFirmware},
      {"built-in load file with a file path", Path({kLoadFileVendor, kFileA}), 0, OriginUnknown},
      {"other vendor", Path({Node(4, 3, Bytes(16, 0x42))}), 0, OriginUnknown},
      {"network", Path({kPciRoot, kPci13, kMacNode}), 0, OriginRemovable},
      {"no classified node", Path({kPciRoot, kPci13}), 0, OriginUnknown},
      {"malformed (a node of length 0)", Bytes{0x01, 0x01, 0x06, 0x00, 0, 0, 0x04, 0x04, 0x00, 0x00}, 0, OriginUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set before each classification because the option-ROM cases read it through the PCI I/O
    // protocol of the kPciRoot/kPci13 handle.
    gPciAttributes = c.pciAttributes;
    EXPECT_EQ(c.origin, ClassifyImageOrigin(AsPath(c.path)));
  }
  // A volume not in the trusted list is not firmware.
  TrustedFvListReset();
  EXPECT_EQ(OriginUnknown, ClassifyImageOrigin(AsPath(Path({kFvNode, kFvFileNode}))));
}

TEST_F(VerifyImageTest, PolicyByOrigin) {
  Device(Path({kPciRoot, kPci13}), kPciIoProtocolGuid, &pciIo_);
  Device(Path({kPciRoot}), kBlockIoProtocolGuid, &blockIo_);
  const Bytes rom = Path({kPciRoot, kPci13, kRomOffsetNode});
  const Bytes embedded = rom;
  const Bytes fixed = Path({kPciRoot, kFileA});
  const Bytes network = Path({kMacNode});
  // An image with no certificate table, so each decision that gets past the policy check ends in
  // the digest pass with nothing in "db" to allow it.
  const Bytes unsignedImage = testimg::Pe(nullptr);
  struct Case {
    const char* what;
    SecureBootSetupRecord setup;
    const Bytes* path;
    UINT64 pciAttributes;
    EFI_STATUS status;
    std::vector<UINT32> actions;
  };
  // The three setup fields are the option-ROM, removable and fixed policies, in that order; codes
  // 0 run, 1 never run (action 13), 3 defer (SECURITY_VIOLATION), 4 deny, while 2, 5 and any code
  // above 5 are turned into deny.
  const Case cases[] = {
      {"embedded ROM runs unchecked", {{}, 4, 4, 4}, &embedded, EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM, EFI_SUCCESS, {}},
      {"option ROM, always run", {{}, 0, 4, 4}, &rom, 0, EFI_SUCCESS, {}},
      {"option ROM, never run", {{}, 1, 4, 4}, &rom, 0, EFI_ACCESS_DENIED, {13}},
      {"option ROM, defer", {{}, 3, 4, 4}, &rom, 0, EFI_SECURITY_VIOLATION, {1}},
      {"fixed disk, deny", {{}, 0, 0, 4}, &fixed, 0, EFI_ACCESS_DENIED, {1}},
      {"network, run on violation (denies)", {{}, 0, 2, 0}, &network, 0, EFI_ACCESS_DENIED, {1}},
      {"network, ask user (denies)", {{}, 0, 5, 0}, &network, 0, EFI_ACCESS_DENIED, {1}},
      {"fixed disk, unknown code 9 (denies)", {{}, 0, 0, 9}, &fixed, 0, EFI_ACCESS_DENIED, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the execution table, so each case sees only its own records.
    h_.core().InstallConfigurationTable(&kImageSecurityDatabaseGuid, nullptr);
    gImageAuth.Setup = c.setup;
    gPciAttributes = c.pciAttributes;
    // These cases depend on the reset state having secure boot enabled; otherwise an unsigned
    // image would be allowed with no records.
    EXPECT_EQ(c.status, Verify(*c.path, unsignedImage));
    std::vector<UINT32> actions;
    for (const auto& r : Records()) actions.push_back(r.action);
    EXPECT_EQ(c.actions, actions);
  }
}

TEST_F(VerifyImageTest, SecureBootOffAndAuditOffAllowsWithoutRecords) {
  gImageAuth.SecureBootEnabled = 0;
  // A 100-byte zero buffer is not even a PE file, yet with secure boot and audit mode both off it
  // is allowed without being read.
  EXPECT_EQ(EFI_SUCCESS, Verify(Path({kFileA}), Bytes(100, 0)));
  EXPECT_TRUE(Records().empty());
  // With audit mode on the image is still examined.
  SetVariable(u"AuditMode", kGlobalVariableGuid, {1});
  EXPECT_EQ(EFI_SUCCESS, Verify(Path({kFileA}), Bytes(100, 0)));
  ASSERT_EQ(1u, Records().size());
  // In audit mode the unusable headers give the untested action 0, with no digest list, while the
  // call still returns SUCCESS.
  EXPECT_EQ(0u, Records()[0].action);
}

struct DecisionCase {
  const char* what;
  std::function<Bytes()> image;
  bool dbCa;
  int dbDigest;   // algorithm index of the image digest put in "db", or -1
  int dbxDigest;  // algorithm index of the image digest put in "dbx", or -1
  bool dbxCa;
  EFI_STATUS status;
  UINT32 action;     // of the one record; ~0 when none
  int recordDigest;  // algorithm of the digest in the record, -1 for none
};

TEST_F(VerifyImageTest, DecisionTable) {
  // Each image is built by a function so that every case gets a fresh buffer and its own digests.
  auto signedImage = [] { return testimg::Pe([](testimg::PeSpec& s) { s.certificateBytes = 24; }); };
  // 28 bytes named, one whole 24-byte entry and 4 that are not an entry.
  auto trailing = [] {
    return testimg::Pe([](testimg::PeSpec& s) { s.certificateBytes = 28; },
                       [](Bytes& b, const testimg::PeLayout& l) { testimg::Put32(b, l.certificate, 24); });
  };
  // An entry of 21 bytes whose padding to 24 the table size leaves out.
  auto unpadded = [] { return testimg::Pe([](testimg::PeSpec& s) { s.certificateBytes = 21; }); };
  auto beyond = [] {
    return testimg::Pe([](testimg::PeSpec& s) { s.certificateBytes = 24; },
                       [](Bytes& b, const testimg::PeLayout& l) { testimg::Put32(b, l.Directory(4) + 4, 25); });
  };
  auto unsignedImage = [] { return testimg::Pe(nullptr); };
  // Overwriting the first byte of the PE signature makes ReadHeaders fail, so the refusal carries
  // action 0 and no digest.
  auto notPe = [] { return testimg::Pe(nullptr, [](Bytes& b, const testimg::PeLayout& l) { b[l.pe] = 'X'; }); };
  constexpr UINT32 kNone = ~0U;
  const DecisionCase cases[] = {
      {"signed, CA in db", signedImage, true, -1, -1, false, EFI_SUCCESS, kNone, -1},
      {"signed, no db entry", signedImage, false, -1, -1, false, EFI_ACCESS_DENIED, 1, kDigestSha512},
      {"signed, CA in db, SHA-256 digest in dbx", signedImage, true, -1, kDigestSha256, false, EFI_ACCESS_DENIED, 1,
       kDigestSha256},
      {"signed, CA in db, SHA-512 digest in dbx", signedImage, true, -1, kDigestSha512, false, EFI_ACCESS_DENIED, 1,
       kDigestSha512},
      {"signed, CA in db and in dbx", signedImage, true, -1, -1, true, EFI_ACCESS_DENIED, 1, kDigestSha256},
      {"trailing bytes revoke the db success", trailing, true, -1, -1, false, EFI_ACCESS_DENIED, 1, kDigestSha512},
      {"trailing bytes, SHA-256 digest in db", trailing, true, kDigestSha256, -1, false, EFI_SUCCESS, kNone, -1},
      {"padding left out of the size revokes", unpadded, true, -1, -1, false, EFI_ACCESS_DENIED, 1, kDigestSha512},
      // The header checks already refuse a table that leaves the file.
      {"table beyond the file", beyond, true, -1, -1, false, EFI_ACCESS_DENIED, 0, -1},
      {"unsigned, SHA-384 digest in db", unsignedImage, false, kDigestSha384, -1, false, EFI_SUCCESS, kNone, -1},
      {"unsigned, nothing listed", unsignedImage, true, -1, -1, false, EFI_ACCESS_DENIED, 1, kDigestSha512},
      {"unsigned, SHA-384 in db and dbx", unsignedImage, false, kDigestSha384, kDigestSha384, false, EFI_ACCESS_DENIED,
       1, kDigestSha384},
      {"no PE signature", notPe, true, -1, -1, false, EFI_ACCESS_DENIED, 0, -1},
  };
  for (const DecisionCase& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    // The locator table is cleared too, since only a db certificate success publishes it.
    h_.core().InstallConfigurationTable(&kImageSecurityDatabaseGuid, nullptr);
    h_.core().InstallConfigurationTable(&kDbAuthorityLocatorTableGuid, nullptr);
    const Bytes image = c.image();
    std::vector<Bytes> db, dbx;
    if (c.dbCa) db.push_back(SignatureList(kCertX509Guid, {Bytes{'x', 'y'}, kTrustedCa}));
    if (c.dbDigest >= 0)
      db.push_back(SignatureList(DigestAlgorithmSignatureType(c.dbDigest), {Digest(image, c.dbDigest)}));
    if (c.dbxCa) dbx.push_back(SignatureList(kCertX509Guid, {kRevokedCa}));
    if (c.dbxDigest >= 0)
      dbx.push_back(SignatureList(DigestAlgorithmSignatureType(c.dbxDigest), {Digest(image, c.dbxDigest)}));
    // The revoked entry is placed in "db" as well, so the case shows that the dbx match refuses
    // even with "db" holding the same entry.
    if (c.dbxCa) db.push_back(SignatureList(kCertX509Guid, {kRevokedCa}));
    // A list holding one entry that matches nothing stands in for an empty database, so both
    // variables always exist.
    SetDatabase(kDbName, db.empty() ? SignatureList(kCertX509Guid, {Bytes{'n', 'o'}}) : testsig::Concat(db));
    SetDatabase(kDbxName, dbx.empty() ? SignatureList(kCertX509Guid, {Bytes{'n', 'o'}}) : testsig::Concat(dbx));

    EXPECT_EQ(c.status, Verify(Path({kFileA}), image));
    const auto records = Records();
    if (c.action == kNone) {
      EXPECT_TRUE(records.empty());
      continue;
    }
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(c.action, records[0].action);
    EXPECT_EQ(u"a", records[0].name);
    if (c.recordDigest < 0) {
      EXPECT_TRUE(records[0].list.empty());
    } else {
      // The record's list is one signature list of one entry: a 28-byte list header and a 16-byte
      // owner GUID before the digest, hence 44 plus the digest size.
      ASSERT_EQ(44 + DigestAlgorithmSize(c.recordDigest), records[0].list.size());
      const EFI_GUID type = DigestAlgorithmSignatureType(c.recordDigest);
      EXPECT_EQ(0, std::memcmp(records[0].list.data(), &type, 16));
      EXPECT_EQ(Digest(image, c.recordDigest), Bytes(records[0].list.begin() + 44, records[0].list.end()));
    }
  }
}

// A digest "dbx" could list that cannot be computed leaves the revocation unknown: the
// image is refused even when its signature verified against "db".
TEST_F(VerifyImageTest, ADigestDbxCouldListThatCannotBeComputedRefuses) {
  const struct {
    const char* what;
    EFI_GUID dbxType;     // a digest of another image of this type is in "dbx"
    EFI_GUID failedHash;  // HashRegions fails for this algorithm
    EFI_STATUS status;
  } cases[] = {
      {"SHA-384 in dbx, SHA-384 fails", kCertSha384Guid, kHashAlgorithmSha384Guid, EFI_ACCESS_DENIED},
      {"SHA-1 in dbx, SHA-1 fails", kCertSha1Guid, kHashAlgorithmSha1Guid, EFI_ACCESS_DENIED},
      {"SHA-512 in dbx, SHA-512 fails", kCertSha512Guid, kHashAlgorithmSha512Guid, EFI_ACCESS_DENIED},
      // A digest no list could hold is not needed, so its failure changes nothing.
      {"SHA-384 in dbx, SHA-512 fails", kCertSha384Guid, kHashAlgorithmSha512Guid, EFI_SUCCESS},
  };
  const Bytes image = testimg::Pe([](testimg::PeSpec& s) { s.certificateBytes = 24; });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    // The listed value is the digest size of that algorithm (20, 48 or 64 bytes) filled with 0xAB,
    // so it never equals the image's digest; it only makes that algorithm one that "dbx" could
    // list.
    const UINTN size = c.dbxType == kCertSha1Guid ? 20 : c.dbxType == kCertSha384Guid ? 48 : 64;
    SetDatabase(kDbName, SignatureList(kCertX509Guid, {kTrustedCa}));
    SetDatabase(kDbxName, SignatureList(c.dbxType, {Bytes(size, 0xAB)}));
    EXPECT_EQ(EFI_SUCCESS, Verify(Path({kFileA}), image)) << "with every digest computed";
    fake_.FailHashOf(c.failedHash);
    // Once the listed algorithm's hash fails, the image's revocation is unknown and it is refused
    // despite the db success; a failing algorithm that "dbx" does not list is skipped instead.
    EXPECT_EQ(c.status, Verify(Path({kFileA}), image));
    fake_.FailHashOf(EFI_GUID{});
  }
}

TEST_F(VerifyImageTest, DbCertificateSuccessPublishesItsLocator) {
  // A SHA-256 list placed before the X.509 list, so that the published offset has to count a whole
  // foreign list.
  const Bytes other = SignatureList(kCertSha256Guid, {Bytes(32, 0)});
  SetDatabase(kDbName, testsig::Concat({other, SignatureList(kCertX509Guid, {Bytes{'x', 'y'}, kTrustedCa})}));
  const Bytes image = testimg::Pe([](testimg::PeSpec& s) { s.certificateBytes = 24; });
  EXPECT_EQ(EFI_SUCCESS, Verify(Path({kFileA}), image));
  const auto* locator = static_cast<const UINT32*>(h_.core().ConfigurationTable(kDbAuthorityLocatorTableGuid));
  ASSERT_NE(nullptr, locator);
  // The offset is that of the trusted entry inside the "db" value: past the first list, the
  // 28-byte header of the X.509 list, and the 18-byte "xy" entry (16-byte owner and 2 data bytes);
  // its size is likewise 16 plus 2.
  EXPECT_EQ(other.size() + 28 + 18, locator[0]);
  EXPECT_EQ(18u, locator[1]);
  EXPECT_EQ(0u, gImageAuth.Locator.Offset);  // cleared after the decision
  // The single signature is closed exactly once, on the allowed path too.
  EXPECT_EQ(1u, fake_.CountOf(kPkcs7Close));
}

TEST_F(VerifyImageTest, AuditModeAllowsAndRecordsEveryCheck) {
  SetVariable(u"AuditMode", kGlobalVariableGuid, {1});
  const Bytes image = testimg::Pe(nullptr);
  // The SHA-256 digest in "dbx" revokes the image, but audit mode keeps the pass going and the
  // call still returns SUCCESS.
  SetDatabase(kDbxName, SignatureList(kCertSha256Guid, {Digest(image, kDigestSha256)}));
  EXPECT_EQ(EFI_SUCCESS, Verify(Path({kFileA}), image));
  // One record per digest algorithm: in dbx (12), then neither (9, 9). The final refusal
  // record repeats the last one (same name, same SHA-512 list) and is not added again.
  const auto records = Records();
  ASSERT_EQ(3u, records.size());
  const UINT32 expected[] = {12, 9, 9};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(expected[i], records[i].action);
    // The algorithm indices from SHA-256 to SHA-512 are consecutive, as the digest pass loop also
    // requires, so i walks the three records in order.
    EXPECT_EQ(Digest(image, kDigestSha256 + i), Bytes(records[i].list.begin() + 44, records[i].list.end()));
  }
}

TEST_F(VerifyImageTest, AuditModeRecordsTheSignerAndChainCertificates) {
  SetVariable(u"AuditMode", kGlobalVariableGuid, {1});
  SetDatabase(kDbName, SignatureList(kCertX509Guid, {kTrustedCa}));
  // The signer and chain lists the rule returns each describe one certificate by a count byte, a
  // 32-bit length and a 64-bit address of these bytes.
  static const Bytes kSigner = {0x30, 0x01, 0x51};
  static const Bytes kChain = {0x30, 0x01, 0xC1};
  fake_.SetRule([](const testsig::Pkcs7Call& call, VOID** data, UINTN* size) -> EFI_STATUS {
    if (call.operation == kPkcs7DigestAlgorithm) *static_cast<UINT8*>(*data) = kDigestSha256;
    if (call.operation == kPkcs7VerifyTrusted) return call.entry == kTrustedCa ? EFI_SUCCESS : EFI_NOT_FOUND;
    if (call.operation == kPkcs7Revoked) return EFI_NOT_FOUND;
    if (call.operation == kPkcs7SignerCertificates || call.operation == kPkcs7ChainCertificates) {
      const Bytes& c = call.operation == kPkcs7SignerCertificates ? kSigner : kChain;
      auto* list = static_cast<UINT8*>(std::malloc(13));
      list[0] = 1;
      const UINT32 n = static_cast<UINT32>(c.size());
      const UINT64 address = reinterpret_cast<std::uintptr_t>(c.data());
      std::memcpy(list + 1, &n, 4);
      std::memcpy(list + 5, &address, 8);
      VOID* pool = nullptr;
      // The list is copied into pool memory because RecordCertificates releases the returned
      // buffer with FreePool.
      gBS->AllocatePool(EfiBootServicesData, 13, &pool);
      std::memcpy(pool, list, 13);
      std::free(list);
      *data = pool;
      *size = 13;
    }
    return EFI_SUCCESS;
  });
  EXPECT_EQ(EFI_SUCCESS, Verify(Path({kFileA}), testimg::Pe([](testimg::PeSpec& s) { s.certificateBytes = 24; })));
  const auto records = Records();
  ASSERT_GE(records.size(), 2u);
  // The chain is recorded before the signer and always as failed (1 with the initialized bit, 9).
  EXPECT_EQ(9u, records[0].action);  // the chain list
  EXPECT_EQ(kChain, Bytes(records[0].list.begin() + 44, records[0].list.end()));
  // The "db" match comes before the records are made, so the signer record is passed (10).
  EXPECT_EQ(10u, records[1].action);  // the signer, the image already allowed
  EXPECT_EQ(kSigner, Bytes(records[1].list.begin() + 44, records[1].list.end()));
}

TEST_F(VerifyImageTest, AuditValueOtherThanZeroOrOneKeepsCheckingWithoutRecords) {
  SetVariable(u"AuditMode", kGlobalVariableGuid, {2});
  const Bytes image = testimg::Pe(nullptr);
  SetDatabase(kDbxName, SignatureList(kCertSha256Guid, {Digest(image, kDigestSha256)}));
  EXPECT_EQ(EFI_ACCESS_DENIED, Verify(Path({kFileA}), image));
  // The dbx match did not end the pass: the record holds the last digest, SHA-512.
  const auto records = Records();
  ASSERT_EQ(1u, records.size());
  // Action 1: the unneeded SHA-384 and SHA-512 steps set the action to failed, and the outcome
  // would also turn a found action into failed.
  EXPECT_EQ(1u, records[0].action);
  EXPECT_EQ(Digest(image, kDigestSha512), Bytes(records[0].list.begin() + 44, records[0].list.end()));
}

TEST_F(VerifyImageTest, RefusalsWithoutExaminingTheImage) {
  const Bytes image = testimg::Pe(nullptr);
  gImageAuth.SignatureService = nullptr;
  // Without a signature service the image is refused with the policy-refusal action 13 and never
  // parsed.
  EXPECT_EQ(EFI_ACCESS_DENIED, Verify(Path({kFileA}), image));
  gImageAuth.SignatureService = fake_.Protocol();
  // A null buffer is refused the same way, with action 13.
  EXPECT_EQ(EFI_ACCESS_DENIED, VerifyImage(0, AsPath(Path({kFileA})), nullptr, 0, 0));
  // 63 bytes is one short of the 64-byte minimum, so the headers are unusable and the refusal is
  // recorded as untested (0).
  EXPECT_EQ(EFI_ACCESS_DENIED, Verify(Path({kFileA}), Bytes(image.begin(), image.begin() + 63)));
  const auto records = Records();
  ASSERT_EQ(3u, records.size());
  EXPECT_EQ(13u, records[0].action);
  EXPECT_EQ(13u, records[1].action);
  EXPECT_EQ(0u, records[2].action);
  // No path: checked with the deny policy, refused, but nothing can be recorded.
  EXPECT_EQ(EFI_ACCESS_DENIED, VerifyImage(0, nullptr, const_cast<UINT8*>(image.data()), image.size(), 0));
  EXPECT_EQ(3u, Records().size());
}

}  // namespace
