// Secure-boot signature databases, Authenticode certificate entries and the image
// execution information table (UEFI specification, "Signature Database",
// "Image Execution Information Table", and WIN_CERTIFICATE of the PE/COFF
// specification, "The Attribute Certificate Table"). Byte layouts are given as offsets so
// that unaligned records can be read from variable data and file buffers.
#pragma once

#include "support/uefi/guid.h"

// Vendor GUID of "db", "dbx" and "dbt"; also the configuration-table GUID of the image
// execution information table.
inline constexpr EFI_GUID kImageSecurityDatabaseGuid = "D719B2CB-3D3A-4596-A3BC-DAD00E67656F"_guid;

// Signature types of signature-list entries.
inline constexpr EFI_GUID kCertX509Guid = "A5C059A1-94E4-4AA7-87B5-AB155C2BF072"_guid;
inline constexpr EFI_GUID kCertX509Sha256Guid = "3BD2A492-96C0-4079-B420-FCF98EF103ED"_guid;
inline constexpr EFI_GUID kCertX509Sha384Guid = "7076876E-80C2-4EE6-AAD2-28B349A6865B"_guid;
inline constexpr EFI_GUID kCertX509Sha512Guid = "446DBF63-2502-4CDA-BCFA-2465D2B0FE9D"_guid;

// EFI_SIGNATURE_LIST: SignatureType, SignatureListSize, SignatureHeaderSize,
// SignatureSize, then SignatureHeaderSize bytes of header, then the entries.
namespace siglist {
inline constexpr UINT32 kType = 0;
inline constexpr UINT32 kListSize = 16;
inline constexpr UINT32 kHeaderSize = 20;
inline constexpr UINT32 kSignatureSize = 24;
inline constexpr UINT32 kFixedSize = 28;
// EFI_SIGNATURE_DATA: SignatureOwner, then the data.
inline constexpr UINT32 kOwnerSize = 16;
}  // namespace siglist

// WIN_CERTIFICATE: dwLength, wRevision, wCertificateType, then the certificate.
// WIN_CERTIFICATE_UEFI_GUID adds CertType (a GUID) before the data.
namespace wincert {
inline constexpr UINT32 kLength = 0;
inline constexpr UINT32 kRevision = 4;
inline constexpr UINT32 kType = 6;
inline constexpr UINT32 kHeaderSize = 8;
inline constexpr UINT32 kGuidCertType = 8;
inline constexpr UINT32 kGuidHeaderSize = 24;
inline constexpr UINT16 kTypePkcsSignedData = 0x0002;
inline constexpr UINT16 kTypeEfiGuid = 0x0EF1;
}  // namespace wincert

inline constexpr EFI_GUID kCertTypePkcs7Guid = "4AAFD29D-68DF-49EE-8AA9-347D375665A7"_guid;

// EFI_IMAGE_EXECUTION_ACTION values.
inline constexpr UINT32 kImageExecutionAuthUntested = 0;
inline constexpr UINT32 kImageExecutionAuthSigFailed = 1;
inline constexpr UINT32 kImageExecutionAuthSigPassed = 2;
inline constexpr UINT32 kImageExecutionAuthSigNotFound = 3;
inline constexpr UINT32 kImageExecutionAuthSigFound = 4;
inline constexpr UINT32 kImageExecutionPolicyFailed = 5;
inline constexpr UINT32 kImageExecutionInitialized = 8;

// EFI_IMAGE_EXECUTION_INFO_TABLE: NumberOfImages (u64), then the records; each record:
// Action (u32), InfoSize (u32), name (UTF-16, NUL-terminated), device path, signature list.
namespace execinfo {
inline constexpr UINT32 kTableHeaderSize = 8;
inline constexpr UINT32 kAction = 0;
inline constexpr UINT32 kInfoSize = 4;
inline constexpr UINT32 kRecordHeaderSize = 8;
}  // namespace execinfo
