// The image-security driver's state shared by one authorization decision: the per-origin
// policy record and secure-boot state fixed when verification is armed, the audit mode
// read at every decision, the signature service, the image being decided, its current
// digest, the "db" entry that verified it and the signing time of a verified timestamp.
// Decisions never overlap (the image loader calls them one at a time), so one instance
// serves them all.
#pragma once

#include "image_auth_policy/image_digest.h"
#include "support/uefi/signature_service.h"

inline constexpr EFI_GUID kSecureBootSetupGuid = "7B59104A-C00D-4158-87FF-F04D6396A915"_guid;

// Per-origin policy codes.
inline constexpr UINT8 kPolicyAlwaysRun = 0;
inline constexpr UINT8 kPolicyNeverRun = 1;
inline constexpr UINT8 kPolicyRunOnViolation = 2;
inline constexpr UINT8 kPolicyDeferOnViolation = 3;
inline constexpr UINT8 kPolicyDenyOnViolation = 4;
inline constexpr UINT8 kPolicyAskUser = 5;

// The 7-byte "SecureBootSetup" value; only the three policy bytes are consulted.
struct SecureBootSetupRecord {
  UINT8 Reserved[4];
  UINT8 OptionRomPolicy;
  UINT8 RemovableMediaPolicy;
  UINT8 FixedMediaPolicy;
};
static_assert(sizeof(SecureBootSetupRecord) == 7);
static_assert(offsetof(SecureBootSetupRecord, OptionRomPolicy) == 4);
static_assert(offsetof(SecureBootSetupRecord, FixedMediaPolicy) == 6);

inline constexpr SecureBootSetupRecord kSecureBootSetupDefault = {{1, 0, 0, 1}, 4, 4, 4};

// Where in "db" the entry lies that verified the image: the offset of its
// EFI_SIGNATURE_DATA from the start of the variable data, and its SignatureSize.
struct AuthorityLocator {
  UINT32 Offset;
  UINT32 Size;
};

struct ImageAuthState {
  SecureBootSetupRecord Setup;
  UINT8 SecureBootEnabled;  // first byte of "SecureBoot"; 1 when it could not be read
  UINT8 AuditModeValue;     // first byte of "AuditMode"; 0 when it could not be read
  SignatureServiceProtocol* SignatureService;
  ImageBuffer Image;  // the file being decided
  UINT32 PeHeaderOffset;
  ImageDigest Digest;
  AuthorityLocator Locator;
  INT64 SigningTime;  // seconds since 1970 of the last verified timestamp; 0 when none
};

extern ImageAuthState gImageAuth;

// The state before arming: the built-in policy record, secure boot counted as enabled,
// no signature service, no image, no digest.
void ImageAuthStateReset();
