// Fuzzes the walks over "db", "dbx" and "dbt" contents: certificate, hash and
// revocation-hash lists, malformed sizes and the nested timestamp check. The signature
// service copies every entry it is handed, so an entry that leaves the variable data is
// caught by the address sanitizer. A "dbx" that is not wholly well-formed must match
// (fail closed).
#include <cstddef>
#include <cstdint>

#include "image_auth_policy/signature_match.h"
#include "image_auth_policy/test_minimal_firmware.h"
#include "image_auth_policy/test_signature_service.h"
#include "support/lib/signature_list_shape.h"

namespace {

std::vector<std::uint8_t> Take(const std::uint8_t*& data, std::size_t& size) {
  if (size < 2) return {};
  std::size_t n = data[0] | (data[1] << 8);
  data += 2;
  size -= 2;
  if (n > size) n = size;
  std::vector<std::uint8_t> part(data, data + n);
  data += n;
  size -= n;
  return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static testsig::MinimalFirmware* firmware = new testsig::MinimalFirmware();
  if (size < 1) return 0;
  const std::uint8_t selector = data[0];
  ++data;
  --size;
  const auto db = Take(data, size);
  const auto dbx = Take(data, size);
  const std::vector<std::uint8_t> dbt(data, data + size);
  firmware->SetVariable(u"db", db);
  if (selector & 0x80) {
    firmware->FailVariable(u"dbx", EFI_DEVICE_ERROR);
  } else {
    firmware->SetVariable(u"dbx", dbx);
  }
  firmware->SetVariable(u"dbt", dbt);

  testsig::FakeSignatureService service([](const testsig::Pkcs7Call& call, VOID**, UINTN* dataSize) -> EFI_STATUS {
    if (call.entry.empty() || (call.entry[0] & 1) == 0) return EFI_SECURITY_VIOLATION;
    if (call.operation == kPkcs7Timestamp) *dataSize = call.entry.size() * 1000;
    return EFI_SUCCESS;
  });
  ImageAuthStateReset();
  gImageAuth.SignatureService = service.Protocol();
  ImageDigest& digest = gImageAuth.Digest;
  digest.AlgorithmIndex = selector % 4;
  digest.DigestSize = DigestAlgorithmSize(digest.AlgorithmIndex);
  digest.SignatureType = DigestAlgorithmSignatureType(digest.AlgorithmIndex);
  for (UINT32 i = 0; i < digest.DigestSize; ++i) digest.Value[i] = static_cast<UINT8>(selector + i);

  const std::uint8_t signature[] = {0x30, 0x00};
  if (SignatureMatches(signature, sizeof(signature), kDbName, kPkcs7VerifyTrusted) && gImageAuth.Locator.Size != 0) {
    // A locator names a whole entry inside "db".
    if (gImageAuth.Locator.Size < 16 || gImageAuth.Locator.Offset + UINT64{gImageAuth.Locator.Size} > db.size())
      __builtin_trap();
  }
  const bool revoked = SignatureMatches(signature, sizeof(signature), kDbxName, kPkcs7Revoked);
  SignatureMatches(signature, sizeof(signature), kDbtName, kPkcs7Timestamp);
  const bool listed = DigestListed(kDbName);
  if (listed && !DigestTypeListed(kDbName, digest.AlgorithmIndex)) __builtin_trap();
  const bool dbxListed = DigestListed(kDbxName);
  // An unreadable or malformed "dbx" forbids everything.
  const bool dbxMalformed = siglist::WellFormedPrefix(dbx.data(), dbx.size()) != dbx.size();
  if ((selector & 0x80) != 0 || dbxMalformed) {
    if (!revoked || !dbxListed || !DigestTypeListed(kDbxName, digest.AlgorithmIndex)) __builtin_trap();
  }
  return 0;
}
