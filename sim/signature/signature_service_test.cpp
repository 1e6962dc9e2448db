/*
 * Checks the simulated signature service's HashRegions against digests of "abc" and of the empty
 * message for each algorithm in kAnswers. The first test splits "abc" into regions, one of them
 * empty with a null address, and checks that the regions are hashed in order as one message. It
 * also checks that zero regions give the empty-message digest and that nothing is written past the
 * algorithm's digest size. The second test makes calls that differ from a valid call in one
 * argument each and checks the status each one returns.
 */
#include "sim/signature/signature_service.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Two lowercase hex digits per byte, the form the kAnswers strings use. The 3-byte buffer holds
// both digits and the NUL that snprintf writes.
std::string Hex(const UINT8* bytes, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof(b), "%02x", bytes[i]);
    s += b;
  }
  return s;
}

// size is the digest length in bytes. It sets how much of the 64-byte output buffer is compared,
// and where the check for stray writes begins.
struct KnownAnswer {
  const char* name;
  EFI_GUID algorithm;
  size_t size;
  const char* abc;    // digest of "abc"
  const char* empty;  // digest of the empty message
};

// FIPS 180-4 example values.
const KnownAnswer kAnswers[] = {
    {"sha1", kHashAlgorithmSha1Guid, 20, "a9993e364706816aba3e25717850c26c9cd0d89d",
     "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"sha256", kHashAlgorithmSha256Guid, 32, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"sha384", kHashAlgorithmSha384Guid, 48,
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7",
     "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
    {"sha512", kHashAlgorithmSha512Guid, 64,
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e"
     "2a9ac94fa54ca49f",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81"
     "a538327af927da3e"},
};

TEST(SimSignatureService, HashRegionsHashesTheRegionsInOrderAsOneMessage) {
  SignatureServiceProtocol* service = SimSignatureService();
  const char a[] = "a";
  const char bc[] = "bc";
  for (const KnownAnswer& k : kAnswers) {
    // "a", an empty region without an address, "bc": the message "abc".
    const VOID* addresses[] = {a, nullptr, bc};
    // The middle region has size 0 and a null address, so the service must accept a null address
    // when it reads no bytes from it.
    const UINTN sizes[] = {1, 0, 2};
    // 64 bytes is the largest digest in the table (sha512). Zero-filling the buffer lets the loop
    // below catch bytes written past k.size.
    UINT8 digest[64] = {};
    ASSERT_EQ(EFI_SUCCESS, service->HashRegions(service, &k.algorithm, 3, addresses, sizes, digest)) << k.name;
    EXPECT_EQ(k.abc, Hex(digest, k.size)) << k.name;
    // For example, sha1 fills 20 bytes, so bytes 20 to 63 must still be 0.
    for (size_t i = k.size; i < sizeof(digest); ++i) EXPECT_EQ(0, digest[i]) << k.name << " wrote past its size";

    // The same bytes in another order are another message.
    const VOID* swapped[] = {bc, a};
    const UINTN swappedSizes[] = {2, 1};
    // The digest buffer is reused without clearing, since this check only needs the result to
    // differ from the "abc" digest.
    ASSERT_EQ(EFI_SUCCESS, service->HashRegions(service, &k.algorithm, 2, swapped, swappedSizes, digest));
    EXPECT_NE(k.abc, Hex(digest, k.size)) << k.name;

    // A count of 0 with null arrays is accepted and hashes the empty message.
    ASSERT_EQ(EFI_SUCCESS, service->HashRegions(service, &k.algorithm, 0, nullptr, nullptr, digest));
    EXPECT_EQ(k.empty, Hex(digest, k.size)) << k.name;
  }
}

TEST(SimSignatureService, HashRegionsRefusesBadArguments) {
  SignatureServiceProtocol* service = SimSignatureService();
  const char data[] = "abc";
  const VOID* addresses[] = {data};
  const VOID* nullAddress[] = {nullptr};
  const UINTN sizes[] = {3};
  UINT8 digest[64];
  const EFI_GUID md5 = "0AF7C79C-65B5-4319-B0AE-44EC484E4AD7"_guid;  // EFI_HASH_ALGORITHM_MD5_GUID

  // Each case differs from a valid SHA-256 call over "abc" in one argument. The "regions without
  // arrays" case keeps a count of 1 but passes no arrays.
  struct Case {
    const char* what;
    SignatureServiceProtocol* self;
    const EFI_GUID* algorithm;
    UINTN count;
    const VOID* const* addresses;
    const UINTN* sizes;
    UINT8* out;
    EFI_STATUS expected;
  };
  const Case cases[] = {
      {"algorithm not offered", service, &md5, 1, addresses, sizes, digest, EFI_UNSUPPORTED},
      {"no algorithm", service, nullptr, 1, addresses, sizes, digest, EFI_INVALID_PARAMETER},
      {"no output", service, &kHashAlgorithmSha256Guid, 1, addresses, sizes, nullptr, EFI_INVALID_PARAMETER},
      {"no This", nullptr, &kHashAlgorithmSha256Guid, 1, addresses, sizes, digest, EFI_INVALID_PARAMETER},
      {"regions without arrays", service, &kHashAlgorithmSha256Guid, 1, nullptr, nullptr, digest,
       EFI_INVALID_PARAMETER},
      {"bytes without an address", service, &kHashAlgorithmSha256Guid, 1, nullAddress, sizes, digest,
       EFI_INVALID_PARAMETER},
  };
  // The call goes through service's function pointer but passes c.self as This, so the "no This"
  // case reaches the service's own null check.
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, service->HashRegions(c.self, c.algorithm, c.count, c.addresses, c.sizes, c.out)) << c.what;
}

}  // namespace
