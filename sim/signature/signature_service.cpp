/*
 * Implements the board's signature service over OpenSSL and AuthenticodeSignature. HashRegions
 * feeds every non-empty region, in order, into one EVP digest. Pkcs7Operation gets a parsed
 * signature from SignatureFor, which keeps it in gCurrent until different bytes arrive or
 * operation 0 clears it, and then dispatches on the operation number. Two bindings are shared
 * state: gPool supplies the pool that operations 17 and 18 allocate their lists from, and
 * gDatabaseReader supplies "db", which is needed for revocations by hash anchored in that
 * database.
 */
#include "sim/signature/signature_service.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>

#include "sim/cost/service_failures.h"
#include "sim/signature/authenticode.h"
#include "support/lib/signature_list_shape.h"
#include "support/uefi/image_security.h"

namespace {

// Any other GUID gives null, which HashRegions turns into EFI_UNSUPPORTED.
const EVP_MD* DigestFor(const EFI_GUID& algorithm) {
  if (algorithm == kHashAlgorithmSha1Guid) return EVP_sha1();
  if (algorithm == kHashAlgorithmSha256Guid) return EVP_sha256();
  if (algorithm == kHashAlgorithmSha384Guid) return EVP_sha384();
  if (algorithm == kHashAlgorithmSha512Guid) return EVP_sha512();
  return nullptr;
}

EFI_STATUS EFIAPI HashRegions(SignatureServiceProtocol* This, const EFI_GUID* HashAlgorithm, UINTN RegionCount,
                              const VOID* const* RegionAddresses, const UINTN* RegionSizes, UINT8* DigestOut) {
  sim::ServiceScope service;
  // When ServiceFailures::Fail reports a failure for this call site, its status is returned before
  // any argument is checked.
  if (EFI_STATUS failed;
      sim::ServiceFailures::Fail("SignatureService.HashRegions", __builtin_return_address(0), &failed))
    return failed;
  if (This == nullptr || HashAlgorithm == nullptr || DigestOut == nullptr) return EFI_INVALID_PARAMETER;
  // A zero RegionCount allows null arrays and yields the digest of empty input.
  if (RegionCount != 0 && (RegionAddresses == nullptr || RegionSizes == nullptr)) return EFI_INVALID_PARAMETER;
  const EVP_MD* md = DigestFor(*HashAlgorithm);
  if (md == nullptr) return EFI_UNSUPPORTED;
  // Every region is checked before any is hashed, so a null address with a nonzero size fails
  // without a partial digest.
  for (UINTN i = 0; i < RegionCount; ++i)
    if (RegionSizes[i] != 0 && RegionAddresses[i] == nullptr) return EFI_INVALID_PARAMETER;

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return EFI_OUT_OF_RESOURCES;
  for (UINTN i = 0; i < RegionCount; ++i)
    if (RegionSizes[i] != 0 && EVP_DigestUpdate(ctx.get(), RegionAddresses[i], RegionSizes[i]) != 1)
      return EFI_DEVICE_ERROR;
  unsigned int written = 0;
  // DigestOut must have room for the full digest size, for example 32 bytes for SHA-256; the
  // written length is not reported back.
  if (EVP_DigestFinal_ex(ctx.get(), DigestOut, &written) != 1) return EFI_DEVICE_ERROR;
  return EFI_SUCCESS;
}

// The signature the operations since the last closing call were about; parsed once and
// kept while the caller passes the same bytes.
std::unique_ptr<sim::AuthenticodeSignature> gCurrent;
EFI_BOOT_SERVICES* gPool = nullptr;
SimDatabaseReader gDatabaseReader;

// Whether a to-be-signed hash names a certificate of the chain from the signer up to a
// trusted "db" certificate: the anchor is where the chain ends, whether or not the
// signature carries it. Only the well-formed lists of "db" are read.
bool AnchoredChainRevoked(const sim::AuthenticodeSignature& signature, const std::uint8_t* hash, std::size_t size) {
  // With no reader bound, only the certificates the signature carries are checked, through
  // ChainHasTbsHash in operation 12.
  if (!gDatabaseReader) return false;
  const sim::Bytes db = gDatabaseReader(u"db");
  // The walk stops at the end of the well-formed lists. In an X.509 list, entries start after the
  // fixed header and the list's own header, and each entry is an owner field followed by DER of
  // entrySize minus kOwnerSize bytes.
  const UINTN walkable = siglist::WellFormedPrefix(db.data(), db.size());
  for (UINTN offset = 0; offset < walkable;) {
    const std::uint8_t* list = db.data() + offset;
    EFI_GUID type;
    std::memcpy(&type, list + siglist::kType, sizeof(type));
    const UINT32 listSize = siglist::ReadLe32(list + siglist::kListSize);
    const UINT32 headerSize = siglist::ReadLe32(list + siglist::kHeaderSize);
    const UINT32 entrySize = siglist::ReadLe32(list + siglist::kSignatureSize);
    if (type == kCertX509Guid) {
      for (UINTN at = siglist::kFixedSize + headerSize; at < listSize; at += entrySize) {
        const std::uint8_t* der = list + at + siglist::kOwnerSize;
        if (signature.AnchoredChainHasTbsHash(der, entrySize - siglist::kOwnerSize, hash, size)) return true;
      }
    }
    offset += listSize;
  }
  return false;
}

const sim::AuthenticodeSignature& SignatureFor(const VOID* signature, UINTN length) {
  const auto* bytes = static_cast<const std::uint8_t*>(signature);
  // The signature is parsed again only when its length or bytes differ, so repeated operations on
  // one blob reuse a single parse.
  if (gCurrent == nullptr || gCurrent->Source().size() != length ||
      std::memcmp(gCurrent->Source().data(), bytes, length) != 0)
    gCurrent = std::make_unique<sim::AuthenticodeSignature>(bytes, length);
  return *gCurrent;
}

// Operations 17 and 18: the certificates in one pool block (see the header).
EFI_STATUS CertificateList(const std::vector<sim::Bytes>& certificates, VOID** data, UINTN* size) {
  // Each record is a u32 size followed by a u64 address. The count is capped at 255 to fit the
  // count byte. For certificates of 800 and 1200 bytes, total is 1 + 24 + 2000 = 2025, and their
  // DER starts at offsets 25 and 825.
  constexpr UINTN kRecord = 12;
  const UINTN count = certificates.size() < 255 ? certificates.size() : 255;
  UINTN total = 1 + count * kRecord;
  for (UINTN i = 0; i < count; ++i) total += certificates[i].size();
  if (gPool == nullptr) return EFI_OUT_OF_RESOURCES;
  VOID* block = nullptr;
  if (gPool->AllocatePool(EfiBootServicesData, total, &block) != EFI_SUCCESS || block == nullptr)
    return EFI_OUT_OF_RESOURCES;
  auto* out = static_cast<std::uint8_t*>(block);
  out[0] = static_cast<std::uint8_t>(count);
  UINTN der = 1 + count * kRecord;
  for (UINTN i = 0; i < count; ++i) {
    const auto certificateSize = static_cast<std::uint32_t>(certificates[i].size());
    // The addresses point into the same block, so a single FreePool releases the list and its DER.
    const std::uint64_t address = reinterpret_cast<std::uintptr_t>(out + der);
    std::memcpy(out + 1 + i * kRecord, &certificateSize, 4);
    std::memcpy(out + 1 + i * kRecord + 4, &address, 8);
    std::memcpy(out + der, certificates[i].data(), certificates[i].size());
    der += certificates[i].size();
  }
  *data = block;
  *size = total;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Pkcs7Operation(SignatureServiceProtocol* This, const VOID* Signature, UINTN SignatureLength,
                                 const VOID* Entry, UINTN EntrySize, VOID** Data, UINTN* DataSize, UINT8 Operation,
                                 UINT32) {
  sim::ServiceScope service;
  if (EFI_STATUS failed; sim::ServiceFailures::Fail("SignatureService.Pkcs7", __builtin_return_address(0), &failed))
    return failed;
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  // Operation 0 is handled before the signature arguments are checked, so a closing call needs
  // none of them.
  if (Operation == 0) {
    gCurrent.reset();
    return EFI_SUCCESS;
  }
  if (Signature == nullptr || SignatureLength == 0 || Data == nullptr || DataSize == nullptr)
    return EFI_INVALID_PARAMETER;
  const sim::AuthenticodeSignature& signature = SignatureFor(Signature, SignatureLength);
  if (!signature.Parsed()) return EFI_INVALID_PARAMETER;
  const auto* entry = static_cast<const std::uint8_t*>(Entry);

  switch (Operation) {
    case 6: {
      if (*Data == nullptr) return EFI_INVALID_PARAMETER;
      if (!signature.DigestIndex()) return EFI_UNSUPPORTED;
      *static_cast<std::uint8_t*>(*Data) = *signature.DigestIndex();
      return EFI_SUCCESS;
    }
    case 1: {
      if (entry == nullptr || *Data == nullptr) return EFI_INVALID_PARAMETER;
      const sim::Bytes& signedDigest = signature.SignedDigest();
      // The caller's digest must match in both length (*DataSize) and bytes. Success also requires
      // a valid signature and a chain that reaches Entry.
      const bool digestMatches =
          *DataSize == signedDigest.size() && std::memcmp(*Data, signedDigest.data(), signedDigest.size()) == 0;
      if (signature.SignatureValid() && digestMatches && signature.ChainReaches(entry, EntrySize)) return EFI_SUCCESS;
      return EFI_SECURITY_VIOLATION;
    }
    case 12: {
      if (entry == nullptr) return EFI_INVALID_PARAMETER;
      // Entry is first tried as a certificate. Otherwise it is read as a hash followed by a
      // 16-byte time, so an EntrySize of 48 gives a 32-byte SHA-256 hash. A remainder other than
      // 32, 48 or 64 matches nothing.
      if (signature.ChainReaches(entry, EntrySize)) return EFI_SUCCESS;
      // A to-be-signed hash entry: the hash and its 16-byte revocation time.
      constexpr UINTN kTimeSize = 16;
      if (EntrySize > kTimeSize && (signature.ChainHasTbsHash(entry, EntrySize - kTimeSize) ||
                                    AnchoredChainRevoked(signature, entry, EntrySize - kTimeSize)))
        return EFI_SUCCESS;
      return EFI_NOT_FOUND;
    }
    case 16: {
      if (entry == nullptr) return EFI_INVALID_PARAMETER;
      const std::optional<std::int64_t> time = signature.TimestampVerifiedBy(entry, EntrySize);
      if (!time) return EFI_NOT_FOUND;
      *DataSize = static_cast<UINTN>(*time);  // the whole 64-bit time
      return EFI_SUCCESS;
    }
    case 17: {
      const sim::Bytes signer = signature.SignerCertificate();
      return CertificateList({signer}, Data, DataSize);
    }
    case 18:
      return CertificateList(signature.OtherCertificates(), Data, DataSize);
    default:
      return EFI_UNSUPPORTED;
  }
}

// Pkcs7Operation and HashRegions take the second and third slots of the protocol structure.
SignatureServiceProtocol gService = {nullptr, Pkcs7Operation, HashRegions};

}  // namespace

SignatureServiceProtocol* SimSignatureService() { return &gService; }

// Passing null unbinds, and CertificateList then returns EFI_OUT_OF_RESOURCES.
void SimSignatureServiceBindPool(EFI_BOOT_SERVICES* bootServices) { gPool = bootServices; }

// Passing an empty reader unbinds, and AnchoredChainRevoked then answers false.
void SimSignatureServiceBindDatabases(SimDatabaseReader reader) { gDatabaseReader = std::move(reader); }
