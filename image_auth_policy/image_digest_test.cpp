/*
 * Checks ComputeImageDigest against the signature service's in-place hashing. RecordingService
 * sits where the real service would and forwards each call to the simulator's service. Before
 * forwarding, it turns every region it receives into an offset and length inside the test image,
 * and it flags any pointer that falls outside the image. Digest runs one computation and returns
 * the run's result, digest and service together. The tests compare the recorded regions with the
 * Authenticode layout, recompute the value with OpenSSL, and cover the region limit and every
 * failure path. TearDown checks that the pool has no block left outstanding.
 */
#include "image_auth_policy/image_digest.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "image_auth_policy/test_image_builder.h"
#include "sim/image_cmd/pool_boot_services.h"
#include "sim/signature/signature_service.h"

namespace {

using testimg::BuildPe;
using testimg::Pe;
using testimg::PeLayout;
using testimg::PeSpec;
using testimg::Put16;
using testimg::Put32;
using Bytes = std::vector<UINT8>;
using Regions = std::vector<std::pair<UINT64, UINT64>>;  // (file offset, length)

// Forwards to the simulator's service and records what each call handed over, as offsets
// into the image, so a test can check both the region list and that nothing was copied.
struct RecordingService {
  // Hash reinterpret_casts This back to RecordingService, so the protocol must stay the first
  // member and be the address handed to ComputeImageDigest.
  SignatureServiceProtocol protocol;  // first member: This points here
  const UINT8* base = nullptr;
  UINT64 size = 0;
  int calls = 0;
  bool outsideImage = false;
  Regions regions;
  EFI_STATUS forcedStatus = EFI_SUCCESS;

  // Only the HashRegions slot is filled; the two null slots are never called by the digest code
  // under test.
  RecordingService() : protocol{nullptr, nullptr, Hash} {}

  static EFI_STATUS EFIAPI Hash(SignatureServiceProtocol* This, const EFI_GUID* algorithm, UINTN count,
                                const VOID* const* addresses, const UINTN* sizes, UINT8* out) {
    auto* self = reinterpret_cast<RecordingService*>(This);
    ++self->calls;
    // Clearing first means regions reflects only the latest call, which is the one each test
    // inspects.
    self->regions.clear();
    for (UINTN i = 0; i < count; ++i) {
      const auto* p = static_cast<const UINT8*>(addresses[i]);
      // A region counts as inside when it starts within [base, base + size] and its length fits in
      // what remains from that start, so a copied buffer or an overlong length sets the flag.
      if (p < self->base || p > self->base + self->size || sizes[i] > self->size - (p - self->base))
        self->outsideImage = true;
      self->regions.emplace_back(p - self->base, sizes[i]);
    }
    // The forced status is returned only after the regions are recorded, so a failing-hash test
    // still sees exactly one call with its region list.
    if (EfiError(self->forcedStatus)) return self->forcedStatus;
    SignatureServiceProtocol* real = SimSignatureService();
    return real->HashRegions(real, algorithm, count, addresses, sizes, out);
  }
};

struct DigestRun {
  bool ok;
  ImageDigest digest;
  RecordingService service;
};

std::unique_ptr<DigestRun> Digest(const Bytes& image, UINT32 peOffset, UINTN index,
                                  EFI_STATUS hashStatus = EFI_SUCCESS) {
  auto run = std::make_unique<DigestRun>();
  run->service.base = image.data();
  run->service.size = image.size();
  run->service.forcedStatus = hashStatus;
  // The buffer wraps the vector's own storage, so region offsets are computed against
  // image.data().
  ImageBuffer buffer{image.data(), image.size()};
  run->ok = ComputeImageDigest(&run->service.protocol, buffer, peOffset, index, &run->digest);
  return run;
}

class ImageDigestTest : public ::testing::Test {
 protected:
  // Each digest allocates at most one pool block, the sorted section-header copy, and this check
  // fails the test if any path skips freeing it.
  void TearDown() override { EXPECT_EQ(0u, pool_.OutstandingBlocks()) << "pool block leaked"; }
  ScopedPoolBootServices pool_;
};

// Headers of the default layout (PE signature at 0x80, SizeOfHeaders 0x400): up to
// CheckSum, from after CheckSum to the certificate entry, from after it to the end.
const std::pair<UINT64, UINT64> kHeadToCheckSum{0, 0x80 + 88};
// With the PE signature at 0x80, CheckSum ends at 0x80 + 92, and the PE32+ certificate entry spans
// 168 to 176 from the signature, so this region is 76 bytes long.
const std::pair<UINT64, UINT64> kPlusToCertEntry{0x80 + 92, 168 - 92};
// The region starts at 0x80 + 176 = 0x130 and ends at SizeOfHeaders 0x400, giving a length of
// 0x2D0.
const std::pair<UINT64, UINT64> kPlusAfterCertEntry{0x80 + 176, 0x400 - 0x80 - 176};

TEST_F(ImageDigestTest, HandsTheAuthenticodeRegionsToOneHashCall) {
  struct Case {
    const char* what;
    Bytes image;
    UINT32 peOffset;
    Regions expected;
  };
  const Case cases[] = {
      {"PE32+: headers without CheckSum and certificate entry, then the sections",
       Pe(nullptr),
       0x80,
       {kHeadToCheckSum, kPlusToCertEntry, kPlusAfterCertEntry, {0x400, 0x200}, {0x600, 0x200}}},
      {"PE32: the certificate entry sits 16 bytes earlier",
       Pe([](PeSpec& s) { s.magic = 0x10B; }),
       0x80,
       {kHeadToCheckSum, {0x80 + 92, 152 - 92}, {0x80 + 160, 0x400 - 0x80 - 160}, {0x400, 0x200}, {0x600, 0x200}}},
      {"IA-64 machine with the PE32 magic is read as PE32+",
       Pe([](PeSpec& s) { s.machine = 0x0200; }, [](Bytes& b, const PeLayout& l) { Put16(b, l.optional, 0x10B); }),
       0x80,
       {kHeadToCheckSum, kPlusToCertEntry, kPlusAfterCertEntry, {0x400, 0x200}, {0x600, 0x200}}},
      {"four data directories: no certificate entry to leave out",
       Pe([](PeSpec& s) { s.directoryCount = 4; }),
       0x80,
       {kHeadToCheckSum, {0x80 + 92, 0x400 - 0x80 - 92}, {0x400, 0x200}, {0x600, 0x200}}},
      {"no MZ header: the PE header at offset 0",
       Pe([](PeSpec& s) { s.dosHeader = false; }),
       0,
       {{0, 88}, {92, 168 - 92}, {176, 0x400 - 176}, {0x400, 0x200}, {0x600, 0x200}}},
      {"sections in file order, not table order",
       Pe([](PeSpec& s) {
         // The first section lies at 0x600 and the second at 0x400, yet the expected regions put
         // 0x400 first because the digest sorts by file offset.
         s.sections = {{0x1000, 0x200, 0x600, 0x200, 1}, {0x2000, 0x200, 0x400, 0x200, 2}};
       }),
       0x80,
       {kHeadToCheckSum, kPlusToCertEntry, kPlusAfterCertEntry, {0x400, 0x200}, {0x600, 0x200}}},
      // Equal offsets keep table order; the bytes hashed then fall short of the file,
      // so the end of the file is hashed from that count on.
      {"equal PointerToRawData in table order (larger first)",
       Pe([](PeSpec& s) {
         // Trace: the sorted order is 0x400/0x100, then 0x400/0x80, then 0x600/0x200. The hashed
         // count is 0x400 + 0x100 + 0x80 + 0x200 = 0x780, below the 0x800 file, so [0x780, 0x800)
         // is added.
         s.sections = {
             {0x1000, 0x200, 0x600, 0x200, 1}, {0x2000, 0x100, 0x400, 0x100, 2}, {0x3000, 0x80, 0x400, 0x80, 3}};
       }),
       0x80,
       {kHeadToCheckSum,
        kPlusToCertEntry,
        kPlusAfterCertEntry,
        {0x400, 0x100},
        {0x400, 0x80},
        {0x600, 0x200},
        {0x780, 0x80}}},
      {"equal PointerToRawData in table order (smaller first)",
       Pe([](PeSpec& s) {
         // Swapping the two sections at 0x400 swaps their regions, which shows the sort is stable
         // for equal offsets.
         s.sections = {
             {0x1000, 0x200, 0x600, 0x200, 1}, {0x3000, 0x80, 0x400, 0x80, 3}, {0x2000, 0x100, 0x400, 0x100, 2}};
       }),
       0x80,
       {kHeadToCheckSum,
        kPlusToCertEntry,
        kPlusAfterCertEntry,
        {0x400, 0x80},
        {0x400, 0x100},
        {0x600, 0x200},
        {0x780, 0x80}}},
      {"sections without raw data add nothing",
       Pe([](PeSpec& s) {
         // A section whose SizeOfRawData is 0 is skipped before its pointer is read, so the null
         // offset adds no region.
         s.sections.insert(s.sections.begin() + 1, {0x1800, 0x100, 0, 0, 0});
       }),
       0x80,
       {kHeadToCheckSum, kPlusToCertEntry, kPlusAfterCertEntry, {0x400, 0x200}, {0x600, 0x200}}},
      {"data after the last section is hashed, the certificate table is not",
       Pe([](PeSpec& s) {
         // The file is 0x800 + 0x30 + 0x48 bytes. The last region runs from the hashed count 0x800
         // up to where the 0x48-byte certificate table begins, giving 0x30 bytes.
         s.trailingBytes = 0x30;
         s.certificateBytes = 0x48;
       }),
       0x80,
       {kHeadToCheckSum, kPlusToCertEntry, kPlusAfterCertEntry, {0x400, 0x200}, {0x600, 0x200}, {0x800, 0x30}}},
      {"certificate table right after the last section",
       Pe([](PeSpec& s) { s.certificateBytes = 0x40; }),
       0x80,
       {kHeadToCheckSum, kPlusToCertEntry, kPlusAfterCertEntry, {0x400, 0x200}, {0x600, 0x200}}},
  };
  for (const Case& c : cases) {
    const auto run = Digest(c.image, c.peOffset, kDigestSha256);
    ASSERT_TRUE(run->ok) << c.what;
    EXPECT_EQ(1, run->service.calls) << c.what;
    EXPECT_FALSE(run->service.outsideImage) << c.what << ": a region is not a pointer into the image";
    EXPECT_EQ(c.expected, run->service.regions) << c.what;
  }
}

// Compares the digest with OpenSSL's digest of the concatenated regions for each of the four
// algorithm indices. This checks both the value and the algorithm, size and type fields.
TEST_F(ImageDigestTest, ValueIsTheDigestOfTheRegionsForEveryAlgorithm) {
  const Bytes image = Pe([](PeSpec& s) {
    s.trailingBytes = 0x30;
    s.certificateBytes = 0x48;
  });
  struct Algorithm {
    UINT32 index;
    const EVP_MD* md;
    UINT32 size;
    EFI_GUID type;
  };
  const Algorithm algorithms[] = {{kDigestSha1, EVP_sha1(), 20, kCertSha1Guid},
                                  {kDigestSha256, EVP_sha256(), 32, kCertSha256Guid},
                                  {kDigestSha384, EVP_sha384(), 48, kCertSha384Guid},
                                  {kDigestSha512, EVP_sha512(), 64, kCertSha512Guid}};
  for (const Algorithm& a : algorithms) {
    const auto run = Digest(image, 0x80, a.index);
    ASSERT_TRUE(run->ok) << a.index;
    // The message the regions describe, hashed in one piece.
    Bytes message;
    for (const auto& [offset, length] : run->service.regions)
      message.insert(message.end(), image.begin() + offset, image.begin() + offset + length);
    // The message is the whole file minus the 4-byte CheckSum, the 8-byte certificate directory
    // entry and the 0x48-byte certificate table.
    EXPECT_EQ(image.size() - 4 - 8 - 0x48, message.size());
    UINT8 expected[64] = {};
    unsigned int n = 0;
    ASSERT_EQ(1, EVP_Digest(message.data(), message.size(), expected, &n, a.md, nullptr));
    ASSERT_EQ(a.size, n);
    EXPECT_EQ(a.index, run->digest.AlgorithmIndex);
    EXPECT_EQ(a.size, run->digest.DigestSize);
    EXPECT_TRUE(run->digest.SignatureType == a.type);
    // All 64 bytes are compared against a zero-filled buffer, so any Value bytes past DigestSize
    // must stay zero; ImageDigestClear guarantees this before the digest is copied in.
    EXPECT_EQ(Bytes(expected, expected + 64), Bytes(run->digest.Value, run->digest.Value + 64)) << a.index;
  }
}

// Twenty-four sections of 0x10 bytes are laid back to back from 0x600, matching the raised
// SizeOfHeaders. That makes 3 header regions + 24 = 27 regions, the limit. The 25th section's Add
// fails, and no hash call is made.
TEST_F(ImageDigestTest, RegionLimitIsTwentySeven) {
  // Three header regions plus one per section: 24 sections fit, 25 do not.
  for (UINT32 count : {24u, 25u}) {
    const Bytes image = Pe([count](PeSpec& s) {
      s.sizeOfHeaders = 0x600;
      s.sections.clear();
      for (UINT32 i = 0; i < count; ++i)
        s.sections.push_back({0x1000 + 0x1000 * i, 0x10, 0x600 + 0x10 * i, 0x10, static_cast<UINT8>(i)});
    });
    const auto run = Digest(image, 0x80, kDigestSha256);
    EXPECT_EQ(count == 24, run->ok) << count << " sections";
    EXPECT_EQ(count == 24 ? 1 : 0, run->service.calls) << count << " sections";
    if (run->ok) EXPECT_EQ(27u, run->service.regions.size());
  }
}

// Each case must fail during region building, before HashRegions is called, and must leave the
// digest cleared to none.
TEST_F(ImageDigestTest, FailsWithoutHashingWhenHeadersDoNotDescribeTheFile) {
  struct Case {
    const char* what;
    Bytes image;
    UINTN index;
  };
  const Case cases[] = {
      {"algorithm index 4", Pe(nullptr), 4},
      {"ROM magic", Pe([](PeSpec& s) { s.magic = 0x107; }), kDigestSha256},
      {"SizeOfHeaders at the end of the certificate entry",
       Pe(nullptr, [](Bytes& b, const PeLayout& l) { Put32(b, l.optional + 60, 0x80 + 176); }), kDigestSha256},
      {"four directories and SizeOfHeaders right after CheckSum",
       Pe([](PeSpec& s) { s.directoryCount = 4; },
          [](Bytes& b, const PeLayout& l) { Put32(b, l.optional + 60, 0x80 + 92); }),
       kDigestSha256},
      {"SizeOfHeaders inside the certificate entry",
       Pe(nullptr, [](Bytes& b, const PeLayout& l) { Put32(b, l.optional + 60, 0x80 + 170); }), kDigestSha256},
      {"SizeOfHeaders beyond the file",
       Pe(nullptr, [](Bytes& b, const PeLayout& l) { Put32(b, l.optional + 60, 0x10000); }), kDigestSha256},
      {"section table larger than the file",
       Pe(nullptr, [](Bytes& b, const PeLayout& l) { Put16(b, l.pe + 6, 0xFFFF); }), kDigestSha256},
      {"section headers past the end of the file",
       Pe(nullptr, [](Bytes& b, const PeLayout& l) { Put16(b, l.pe + 20, 0xFFF0); }), kDigestSha256},
      {"section raw data past the end of the file",
       Pe(nullptr, [](Bytes& b, const PeLayout& l) { Put32(b, l.SectionHeader(1) + 16, 0x201); }), kDigestSha256},
      {"overlapping sections hash more bytes than the file has", Pe([](PeSpec& s) {
         // Each region fits on its own, but the hashed count grows 0x400 + 0x400 + 0x400 = 0xC00,
         // past the file size.
         s.sections = {{0x1000, 0x400, 0x400, 0x400, 1}, {0x2000, 0x400, 0x400, 0x400, 2}};
       }),
       kDigestSha256},
      {"certificate table larger than what follows the sections",
       Pe([](PeSpec& s) { s.certificateBytes = 0x40; },
          [](Bytes& b, const PeLayout& l) { Put32(b, l.Directory(4) + 4, 0x80); }),
       kDigestSha256},
      {"file ends before NumberOfRvaAndSizes",
       [] {
         const Bytes whole = Pe(nullptr);
         // The cut keeps only 100 bytes of the optional header, so the PE32+ directory-count read
         // runs off the end.
         return Bytes(whole.begin(), whole.begin() + 0x80 + 24 + 100);
       }(),
       kDigestSha256},
  };
  for (const Case& c : cases) {
    const auto run = Digest(c.image, 0x80, c.index);
    EXPECT_FALSE(run->ok) << c.what;
    EXPECT_EQ(0, run->service.calls) << c.what;
    EXPECT_EQ(kDigestNone, run->digest.AlgorithmIndex) << c.what;
    EXPECT_EQ(0u, run->digest.DigestSize) << c.what;
  }
}

// A failing HashRegions still counts as one call but leaves the digest cleared. A null service
// fails before anything is hashed, and it also resets a digest that held earlier values.
TEST_F(ImageDigestTest, HashFailureAndMissingServiceLeaveNoDigest) {
  const Bytes image = Pe(nullptr);
  const auto failed = Digest(image, 0x80, kDigestSha384, EFI_DEVICE_ERROR);
  EXPECT_FALSE(failed->ok);
  EXPECT_EQ(1, failed->service.calls);
  EXPECT_EQ(kDigestNone, failed->digest.AlgorithmIndex);
  EXPECT_EQ(0u, failed->digest.DigestSize);

  ImageDigest digest{};
  digest.AlgorithmIndex = kDigestSha256;
  digest.DigestSize = 32;
  ImageBuffer buffer{image.data(), image.size()};
  EXPECT_FALSE(ComputeImageDigest(nullptr, buffer, 0x80, kDigestSha256, &digest));
  EXPECT_EQ(kDigestNone, digest.AlgorithmIndex);
  EXPECT_EQ(0u, digest.DigestSize);
}

TEST_F(ImageDigestTest, AllocationFailureOfTheSortedCopyFails) {
  const Bytes image = Pe(nullptr);
  // Only the next allocation fails, and it is the sorted-copy allocation. The run fails before
  // hashing, and the following run succeeds.
  pool_.FailNextAllocations(1);
  const auto run = Digest(image, 0x80, kDigestSha256);
  EXPECT_FALSE(run->ok);
  EXPECT_EQ(0, run->service.calls);
  // The next attempt gets its memory and succeeds.
  EXPECT_TRUE(Digest(image, 0x80, kDigestSha256)->ok);
}

}  // namespace
