// The platform's signature service: the cryptography the image-security driver relies
// on (PKCS#7 operations and multi-region hashing). It is provided by another firmware
// driver, so the drivers and the simulator share this one definition of its layout.
#pragma once

#include "support/uefi/guid.h"
#include "support/uefi/status.h"

inline constexpr EFI_GUID kSignatureServiceProtocolGuid = "5F87BA17-957D-433D-9E15-C0E7C8798899"_guid;

// Hash algorithms named by the UEFI EFI_HASH_ALGORITHM_* GUIDs (UEFI specification,
// "EFI Hash Protocol").
inline constexpr EFI_GUID kHashAlgorithmSha1Guid = "2AE9D80F-3FB2-4095-B7B1-E93157B946B6"_guid;
inline constexpr EFI_GUID kHashAlgorithmSha256Guid = "51AA59DE-FDF2-4EA3-BC63-875FB7842EE9"_guid;
inline constexpr EFI_GUID kHashAlgorithmSha384Guid = "EFA96432-DE33-4DD2-AEE6-328C33DF777A"_guid;
inline constexpr EFI_GUID kHashAlgorithmSha512Guid = "CAA4381E-750C-4770-B870-7A23B4E42130"_guid;

// Largest digest HashRegions writes (SHA-512).
inline constexpr UINTN kSignatureServiceMaxDigestSize = 64;

struct SignatureServiceProtocol;

// Runs one PKCS#7 operation on a SignedData blob. `Entry` is a signature-database
// entry's data (or null); `Data` points to a buffer pointer and `DataSize` to its size,
// both read and written as the operation defines.
using SignatureServicePkcs7Operation = EFI_STATUS(EFIAPI*)(SignatureServiceProtocol* This, const VOID* Signature,
                                                           UINTN SignatureLength, const VOID* Entry, UINTN EntrySize,
                                                           VOID** Data, UINTN* DataSize, UINT8 Operation, UINT32 Flags);

// Hashes RegionCount regions, in the order given, as one message with the algorithm
// named by HashAlgorithm, and writes the digest (its natural size) to DigestOut. The
// regions are read in place; nothing is copied or kept after the call.
using SignatureServiceHashRegions = EFI_STATUS(EFIAPI*)(SignatureServiceProtocol* This, const EFI_GUID* HashAlgorithm,
                                                        UINTN RegionCount, const VOID* const* RegionAddresses,
                                                        const UINTN* RegionSizes, UINT8* DigestOut);

struct SignatureServiceProtocol {
  VOID* Reserved;                                 // slot 0, not used
  SignatureServicePkcs7Operation Pkcs7Operation;  // slot 1
  SignatureServiceHashRegions HashRegions;        // slot 2
};
static_assert(offsetof(SignatureServiceProtocol, Pkcs7Operation) == 1 * 8);
static_assert(offsetof(SignatureServiceProtocol, HashRegions) == 2 * 8);
static_assert(sizeof(SignatureServiceProtocol) == 3 * 8);
