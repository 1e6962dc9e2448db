// The platform's signature service as the simulated board provides it, backed by
// OpenSSL: HashRegions over EVP digests (SHA-1, SHA-256, SHA-384, SHA-512) and
// Pkcs7Operation on Authenticode signatures. The boot layer installs the instance under
// kSignatureServiceProtocolGuid.
//
// Pkcs7Operation operations (Data points to a buffer pointer, DataSize to its size):
//   6  the digest algorithm index (0-3) of the signature into the byte *Data points to;
//      UNSUPPORTED for another algorithm.
//   1  SUCCESS when the signature verifies, signs the digest in *Data, and its signer's
//      chain reaches the "db" certificate Entry (the signer itself, a certificate it
//      carries, or their issuer; validity periods are not checked); SECURITY_VIOLATION
//      otherwise.
//   12 SUCCESS when Entry revokes the signature: a certificate the signer's chain reaches,
//      or a to-be-signed hash of 32, 48 or 64 bytes (followed by its 16-byte revocation
//      time, which the caller judges) of a certificate of the chain from the signer up to
//      and including a trusted "db" certificate it verifies with (read through the bound
//      database reader), or of one the signature carries; NOT_FOUND otherwise.
//   16 SUCCESS when the signature's RFC 3161 timestamp verifies with the timestamp
//      authority certificate Entry; *DataSize then holds the signing time in seconds
//      since 1970, all 64 bits of it. NOT_FOUND otherwise.
//   17 a new pool certificate list of the signer's certificate; 18 of the other
//      certificates the signature carries. The list: a count byte, then per certificate
//      its size (u32) and address (u64), the DER bytes following in the same block; the
//      caller frees it with FreePool of the bound boot services.
//   0  closing call: forgets the signature parsed for the operations before it.
// A malformed signature gives INVALID_PARAMETER for every operation but 0.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "support/uefi/signature_service.h"
#include "support/uefi/tables.h"

// The one instance, valid for the life of the process.
SignatureServiceProtocol* SimSignatureService();

// The boot services whose pool operations 17 and 18 allocate from (the caller frees with
// the same table). Null unbinds: those operations then fail with OUT_OF_RESOURCES.
void SimSignatureServiceBindPool(EFI_BOOT_SERVICES* bootServices);

// Reads a signature database variable ("db") of the board as it stands; empty when it is
// absent or unreadable. The service asks it for the trusted certificates a to-be-signed
// hash revocation is checked against. An empty reader unbinds: only the certificates a
// signature carries are then checked.
using SimDatabaseReader = std::function<std::vector<std::uint8_t>(std::u16string_view name)>;
void SimSignatureServiceBindDatabases(SimDatabaseReader reader);
