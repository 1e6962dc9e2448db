// An Authenticode signature (a PKCS#7 SignedData over SpcIndirectDataContent) parsed
// with OpenSSL, and the questions the platform's signature service answers about it:
// the digest algorithm and digest it signs, whether a trusted certificate vouches for its
// signer, whether a revocation entry applies, the time of an RFC 3161 timestamp, and its
// certificates. Every input is outside data: a malformed blob parses to "not valid" and
// every question then answers no.
#pragma once

#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace sim {

using Bytes = std::vector<std::uint8_t>;

class AuthenticodeSignature {
 public:
  explicit AuthenticodeSignature(const std::uint8_t* data, std::size_t size);
  ~AuthenticodeSignature();
  AuthenticodeSignature(const AuthenticodeSignature&) = delete;
  AuthenticodeSignature& operator=(const AuthenticodeSignature&) = delete;

  bool Parsed() const { return signer_ != nullptr; }
  // The bytes it was parsed from.
  const Bytes& Source() const { return source_; }

  // 0 SHA-1, 1 SHA-256, 2 SHA-384, 3 SHA-512 of the signed image digest; nullopt for any
  // other algorithm.
  std::optional<std::uint8_t> DigestIndex() const { return digestIndex_; }
  const Bytes& SignedDigest() const { return signedDigest_; }

  // The SignedData's signature over the content verifies with the signer's key.
  bool SignatureValid() const { return signatureValid_; }

  // The signer's chain, built from the certificates the signature carries, reaches
  // `trusted` (DER): the signer itself, a carried certificate or an issuer of one of
  // them. Validity periods are not checked.
  bool ChainReaches(const std::uint8_t* der, std::size_t size) const;

  // Some certificate of the signer's chain (as carried) has a to-be-signed part whose
  // SHA-256/384/512 (by the hash size) equals `hash`.
  bool ChainHasTbsHash(const std::uint8_t* hash, std::size_t size) const;

  // The signer's chain verifies up to the trusted certificate `der`, and some certificate
  // of that verified chain, the signer and the anchor included, has a to-be-signed part
  // whose SHA-256/384/512 (by the hash size) equals `hash`. The anchor need not be among
  // the certificates the signature carries.
  bool AnchoredChainHasTbsHash(const std::uint8_t* der, std::size_t derSize, const std::uint8_t* hash,
                               std::size_t size) const;

  // Seconds since 1970 of an RFC 3161 timestamp over this signature that verifies with
  // the timestamp authority certificate `trusted` (DER); nullopt when there is none or it
  // does not verify.
  std::optional<std::int64_t> TimestampVerifiedBy(const std::uint8_t* der, std::size_t size) const;

  // DER of the signer's certificate, and of every other certificate carried.
  Bytes SignerCertificate() const;
  std::vector<Bytes> OtherCertificates() const;

 private:
  std::vector<X509*> SignerChain() const;
  // Whether `anchor` is the signer or a certificate the signature carries, or issued one.
  bool RelatedTo(X509* anchor) const;
  // Verifies the signer's chain up to `anchor` alone (anywhere in the chain, no validity
  // periods) and, when it verifies, answers with `verified` of the chain built; false
  // when it does not verify.
  bool ChainVerifiesTo(X509* anchor, const std::function<bool(STACK_OF(X509) *)>& verified) const;

  Bytes source_;
  PKCS7* p7_ = nullptr;
  X509* signer_ = nullptr;  // owned by p7_
  std::optional<std::uint8_t> digestIndex_;
  Bytes signedDigest_;
  bool signatureValid_ = false;
};

}  // namespace sim
