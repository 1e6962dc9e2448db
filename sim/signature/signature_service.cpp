#include "sim/signature/signature_service.h"

#include <openssl/evp.h>

#include <memory>

namespace {

const EVP_MD* DigestFor(const EFI_GUID& algorithm) {
  if (algorithm == kHashAlgorithmSha1Guid) return EVP_sha1();
  if (algorithm == kHashAlgorithmSha256Guid) return EVP_sha256();
  if (algorithm == kHashAlgorithmSha384Guid) return EVP_sha384();
  if (algorithm == kHashAlgorithmSha512Guid) return EVP_sha512();
  return nullptr;
}

EFI_STATUS EFIAPI HashRegions(SignatureServiceProtocol* This, const EFI_GUID* HashAlgorithm, UINTN RegionCount,
                              const VOID* const* RegionAddresses, const UINTN* RegionSizes, UINT8* DigestOut) {
  if (This == nullptr || HashAlgorithm == nullptr || DigestOut == nullptr) return EFI_INVALID_PARAMETER;
  if (RegionCount != 0 && (RegionAddresses == nullptr || RegionSizes == nullptr)) return EFI_INVALID_PARAMETER;
  const EVP_MD* md = DigestFor(*HashAlgorithm);
  if (md == nullptr) return EFI_UNSUPPORTED;
  for (UINTN i = 0; i < RegionCount; ++i)
    if (RegionSizes[i] != 0 && RegionAddresses[i] == nullptr) return EFI_INVALID_PARAMETER;

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return EFI_OUT_OF_RESOURCES;
  for (UINTN i = 0; i < RegionCount; ++i)
    if (RegionSizes[i] != 0 && EVP_DigestUpdate(ctx.get(), RegionAddresses[i], RegionSizes[i]) != 1)
      return EFI_DEVICE_ERROR;
  unsigned int written = 0;
  if (EVP_DigestFinal_ex(ctx.get(), DigestOut, &written) != 1) return EFI_DEVICE_ERROR;
  return EFI_SUCCESS;
}

// The PKCS#7 side of the service arrives with the signature-database matching; until
// then every request is refused so a caller never mistakes it for a verification.
EFI_STATUS EFIAPI Pkcs7Operation(SignatureServiceProtocol*, const VOID*, UINTN, const VOID*, UINTN, VOID**, UINTN*,
                                 UINT8, UINT32) {
  return EFI_UNSUPPORTED;
}

SignatureServiceProtocol gService = {nullptr, Pkcs7Operation, HashRegions};

}  // namespace

SignatureServiceProtocol* SimSignatureService() { return &gService; }
