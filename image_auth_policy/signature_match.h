// Matching an image's PKCS#7 signature and its digests against the secure-boot signature
// databases "db" (allowed), "dbx" (forbidden) and "dbt" (timestamp authorities). The
// cryptography is the platform signature service's; this code chooses what to hash and
// what to hand over, and walks the EFI_SIGNATURE_LIST records of the variables, which are
// outside input. A list of another kind (another hash, an unknown type) is passed over. A
// malformed list (sizes that do not fit the variable, its header or its entries) ends the
// walk of "db" and "dbt" there, and makes "dbx" count as unreadable: it then matches
// every image, so a damaged revocation list never lets a revoked image run.
#pragma once

#include "image_auth_policy/auth_state.h"

inline constexpr CHAR16 kDbName[] = u"db";
inline constexpr CHAR16 kDbxName[] = u"dbx";
inline constexpr CHAR16 kDbtName[] = u"dbt";

// Pkcs7Operation operation codes.
inline constexpr UINT8 kPkcs7Close = 0;
inline constexpr UINT8 kPkcs7VerifyTrusted = 1;
inline constexpr UINT8 kPkcs7DigestAlgorithm = 6;
inline constexpr UINT8 kPkcs7Revoked = 12;
inline constexpr UINT8 kPkcs7Timestamp = 16;
inline constexpr UINT8 kPkcs7SignerCertificates = 17;
inline constexpr UINT8 kPkcs7ChainCertificates = 18;

// Reads a database variable (vendor EFI_IMAGE_SECURITY_DATABASE_GUID) into a new pool
// buffer with its size. *data is null on failure; a missing variable gives NOT_FOUND.
EFI_STATUS SignatureDatabaseRead(const CHAR16* name, void** data, UINTN* size);

// Computes the current digest with the algorithm the signature names (operation 6).
// The operation's failure status is returned as it is; an index outside 0-3 gives
// UNSUPPORTED; a digest that cannot be computed gives SECURITY_VIOLATION.
EFI_STATUS DigestForSignature(const VOID* signature, UINTN signatureLength);

// Whether the signature matches the database `name` under `operation` (1 with "db",
// 12 with "dbx", 16 with "dbt"). An unreadable "dbx" (any failure but NOT_FOUND, or a
// malformed list) matches.
// Operation 1 sets the authority locator on a match; operation 16 the signing time; a
// revocation-hash entry of "dbx" with a revocation time revokes only signatures whose
// verified signing time ("dbt") is not before that time.
bool SignatureMatches(const VOID* signature, UINTN signatureLength, const CHAR16* name, UINT8 operation);

// Whether the current digest is listed as a hash in the database `name`. An unreadable
// "dbx" counts as listing it.
bool DigestListed(const CHAR16* name);

// Whether the database `name` holds a list that DigestListed would compare with a
// digest of algorithm `index`, or is "dbx" and unreadable. When neither "db" nor "dbx"
// holds one, computing that digest cannot change a decision.
bool DigestTypeListed(const CHAR16* name, UINT32 index);

// Seconds since 1970-01-01 00:00:00 of `time` (its time zone, daylight flags and
// nanoseconds ignored). INVALID_PARAMETER and 0 for a year before 1970 or a field out of
// range; the day is not checked against the length of its month.
EFI_STATUS TimeToSeconds(const EFI_TIME& time, UINT64* seconds);
