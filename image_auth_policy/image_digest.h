// The Authenticode digest of a PE/COFF image held in memory (Microsoft "Windows
// Authenticode Portable Executable Signature Format", "Calculating the PE Image Hash"):
// the file without its CheckSum field, its certificate-table directory entry and its
// certificate table, with the sections in file order. The bytes are hashed in place by the
// platform's signature service in one call.
#pragma once

#include "image_auth_policy/image_info.h"
#include "support/uefi/signature_service.h"

// Algorithm indices of ImageDigest.
inline constexpr UINT32 kDigestSha1 = 0;
inline constexpr UINT32 kDigestSha256 = 1;
inline constexpr UINT32 kDigestSha384 = 2;
inline constexpr UINT32 kDigestSha512 = 3;
inline constexpr UINT32 kDigestNone = 4;

// Signature types of signature-database hash entries (UEFI specification,
// "Signature Database", EFI_CERT_SHA*_GUID).
inline constexpr EFI_GUID kCertSha1Guid = "826CA512-CF10-4AC9-B187-BE01496631BD"_guid;
inline constexpr EFI_GUID kCertSha256Guid = "C1C41626-504C-4092-ACA9-41F936934328"_guid;
inline constexpr EFI_GUID kCertSha384Guid = "FF3E5307-9FD0-48C9-85F1-8AD56C701E01"_guid;
inline constexpr EFI_GUID kCertSha512Guid = "093E0FAE-A6C4-4F50-9F1B-D41E2B89C19A"_guid;

// Most regions one digest hashes: the headers in three pieces, the sections, and the
// data after the last section.
inline constexpr UINTN kMaxDigestRegions = 27;

struct ImageDigest {
  UINT32 AlgorithmIndex;   // kDigestSha1 .. kDigestSha512, or kDigestNone
  UINT32 DigestSize;       // 20, 32, 48, 64; 0 when none
  EFI_GUID SignatureType;  // EFI_CERT_SHA*_GUID of the algorithm
  UINT8 Value[64];
};

// Digest size and EFI_CERT_SHA*_GUID signature type of algorithm `index` (0-3); size 0
// and a zero GUID for any other index.
UINT32 DigestAlgorithmSize(UINT32 index);
EFI_GUID DigestAlgorithmSignatureType(UINT32 index);

// Sets the digest to none (index 4, size 0).
void ImageDigestClear(ImageDigest* digest);

// Computes the Authenticode digest with algorithm `index` (0-3) of `image`, whose PE
// signature is at `peHeaderOffset`, by handing the regions to service->HashRegions in one
// call. On success the digest holds the algorithm, its size, its signature type and the
// value; on failure (bad index, headers that do not describe regions inside the file,
// more than 27 regions, allocation or hashing failure) it is left as none.
bool ComputeImageDigest(SignatureServiceProtocol* service, const ImageBuffer& image, UINT32 peHeaderOffset, UINTN index,
                        ImageDigest* digest);
