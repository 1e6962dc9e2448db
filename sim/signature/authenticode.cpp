#include "sim/signature/authenticode.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/ts.h>
#include <openssl/x509_vfy.h>

#include <cstring>
#include <ctime>
#include <map>

namespace sim {
namespace {

constexpr char kSpcIndirectDataOid[] = "1.3.6.1.4.1.311.2.1.4";
constexpr char kRfc3161TimestampOid[] = "1.3.6.1.4.1.311.3.3.1";
constexpr int kMaxChainDepth = 16;

bool ObjectIs(const ASN1_OBJECT* object, const char* oid) {
  char text[96];
  const int n = OBJ_obj2txt(text, sizeof(text), object, 1);
  return n > 0 && n < static_cast<int>(sizeof(text)) && std::strcmp(text, oid) == 0;
}

// One DER element inside [p, end).
struct Element {
  const std::uint8_t* start;
  const std::uint8_t* content;
  const std::uint8_t* next;
  int tag;
};

bool ReadElement(const std::uint8_t* p, const std::uint8_t* end, int tag, Element* e) {
  if (p == nullptr || p >= end) return false;
  const unsigned char* q = p;
  long length = 0;
  int actualTag = 0;
  int cls = 0;
  const int r = ASN1_get_object(&q, &length, &actualTag, &cls, end - p);
  if ((r & 0x80) != 0 || (r & 0x21) == 0x21) return false;  // error, or indefinite length
  if (cls != V_ASN1_UNIVERSAL || actualTag != tag || length < 0 || length > end - q) return false;
  *e = Element{p, q, q + length, actualTag};
  return true;
}

std::optional<std::uint8_t> IndexOfDigest(int nid) {
  switch (nid) {
    case NID_sha1:
      return 0;
    case NID_sha256:
      return 1;
    case NID_sha384:
      return 2;
    case NID_sha512:
      return 3;
    default:
      return std::nullopt;
  }
}

struct StoreDeleter {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

// A DER certificate that fills the whole entry, or null.
X509Ptr ParseCertificate(const std::uint8_t* der, std::size_t size) {
  if (der == nullptr || size == 0 || size > 0x7FFFFFFF) return nullptr;
  const unsigned char* p = der;
  X509Ptr certificate(d2i_X509(nullptr, &p, static_cast<long>(size)));
  if (certificate == nullptr || p != der + size) return nullptr;
  return certificate;
}

// Database certificates parsed before, by their bytes. The same "db" and "dbt" entries
// come back with every image, and decoding a certificate's key is the costliest step of
// a verification with OpenSSL 3; the cache is emptied when it holds too many.
X509* DatabaseCertificate(const std::uint8_t* der, std::size_t size) {
  static std::map<Bytes, X509Ptr> cache;
  constexpr std::size_t kLimit = 512;
  if (der == nullptr || size == 0) return nullptr;
  Bytes key(der, der + size);
  if (auto it = cache.find(key); it != cache.end()) return it->second.get();
  X509Ptr certificate = ParseCertificate(der, size);
  if (certificate == nullptr) return nullptr;
  if (cache.size() == kLimit) cache.clear();
  return cache.emplace(std::move(key), std::move(certificate)).first->second.get();
}

// A store trusting `anchor` alone, with the rules secure boot uses: a trusted
// certificate may sit anywhere in the chain, and no validity period is checked (firmware
// has no trusted clock).
std::unique_ptr<X509_STORE, StoreDeleter> StoreTrusting(X509* anchor) {
  std::unique_ptr<X509_STORE, StoreDeleter> store(X509_STORE_new());
  if (store == nullptr || X509_STORE_add_cert(store.get(), anchor) != 1) return nullptr;
  X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_NO_CHECK_TIME);
  return store;
}

Bytes Der(X509* certificate) {
  unsigned char* out = nullptr;
  const int n = i2d_X509(certificate, &out);
  if (n <= 0) return {};
  Bytes der(out, out + n);
  OPENSSL_free(out);
  return der;
}

const EVP_MD* DigestOfSize(std::size_t size) {
  switch (size) {
    case 32:
      return EVP_sha256();
    case 48:
      return EVP_sha384();
    case 64:
      return EVP_sha512();
    default:
      return nullptr;
  }
}

// Whether the SHA-256/384/512 (by `size`) of the certificate's to-be-signed part is `hash`.
bool TbsHashEquals(X509* certificate, const std::uint8_t* hash, std::size_t size) {
  const EVP_MD* md = DigestOfSize(size);
  const Bytes der = Der(certificate);
  Element whole, tbs;
  if (md == nullptr || !ReadElement(der.data(), der.data() + der.size(), V_ASN1_SEQUENCE, &whole) ||
      !ReadElement(whole.content, whole.next, V_ASN1_SEQUENCE, &tbs))
    return false;
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  return EVP_Digest(tbs.start, tbs.next - tbs.start, out, &n, md, nullptr) == 1 && n == size &&
         std::memcmp(out, hash, size) == 0;
}

// Digests `content` as the signature's signer information names and checks its signed
// attributes and signature value with the signer's key.
bool SignerInfoVerifies(PKCS7* p7, X509* signer, const std::uint8_t* content, long size) {
  PKCS7_SIGNER_INFO* info = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7), 0);
  BIO* in = BIO_new_mem_buf(content, static_cast<int>(size));
  if (info == nullptr || in == nullptr) {
    BIO_free(in);
    return false;
  }
  BIO* chain = PKCS7_dataInit(p7, in);
  if (chain == nullptr) {
    BIO_free(in);
    return false;
  }
  char buffer[4096];
  while (BIO_read(chain, buffer, sizeof(buffer)) > 0) {
  }
  const bool ok = PKCS7_signatureVerify(chain, p7, info, signer) == 1;
  if (chain != in) {
    BIO_pop(in);  // unlink the memory BIO from the digest BIOs in front of it
    BIO_free_all(chain);
  }
  BIO_free(in);
  return ok;
}

}  // namespace

AuthenticodeSignature::AuthenticodeSignature(const std::uint8_t* data, std::size_t size) {
  if (data == nullptr || size == 0 || size > 0x7FFFFFFF) return;
  source_.assign(data, data + size);
  const unsigned char* p = source_.data();
  p7_ = d2i_PKCS7(nullptr, &p, static_cast<long>(source_.size()));
  if (p7_ == nullptr || !PKCS7_type_is_signed(p7_) || p7_->d.sign == nullptr) {
    ERR_clear_error();
    return;
  }
  PKCS7* contents = p7_->d.sign->contents;
  if (contents == nullptr || contents->type == nullptr || !ObjectIs(contents->type, kSpcIndirectDataOid)) return;
  const ASN1_TYPE* other = contents->d.other;
  if (other == nullptr || other->type != V_ASN1_SEQUENCE || other->value.sequence == nullptr) return;

  // SpcIndirectDataContent ::= SEQUENCE { data SEQUENCE, messageDigest DigestInfo }, and
  // DigestInfo ::= SEQUENCE { AlgorithmIdentifier, OCTET STRING }.
  const std::uint8_t* begin = other->value.sequence->data;
  const std::uint8_t* end = begin + other->value.sequence->length;
  Element outer, indirect, digestInfo, algorithm, oid, digest;
  if (!ReadElement(begin, end, V_ASN1_SEQUENCE, &outer) ||
      !ReadElement(outer.content, outer.next, V_ASN1_SEQUENCE, &indirect) ||
      !ReadElement(indirect.next, outer.next, V_ASN1_SEQUENCE, &digestInfo) ||
      !ReadElement(digestInfo.content, digestInfo.next, V_ASN1_SEQUENCE, &algorithm) ||
      !ReadElement(algorithm.content, algorithm.next, V_ASN1_OBJECT, &oid) ||
      !ReadElement(algorithm.next, digestInfo.next, V_ASN1_OCTET_STRING, &digest))
    return;
  const unsigned char* q = oid.start;
  ASN1_OBJECT* object = d2i_ASN1_OBJECT(nullptr, &q, oid.next - oid.start);
  if (object == nullptr) {
    ERR_clear_error();
    return;
  }
  digestIndex_ = IndexOfDigest(OBJ_obj2nid(object));
  ASN1_OBJECT_free(object);
  signedDigest_.assign(digest.content, digest.next);

  // Authenticode has exactly one signer.
  if (sk_PKCS7_SIGNER_INFO_num(PKCS7_get_signer_info(p7_)) != 1) return;
  STACK_OF(X509)* signers = PKCS7_get0_signers(p7_, nullptr, 0);
  if (signers == nullptr || sk_X509_num(signers) != 1) {
    sk_X509_free(signers);
    ERR_clear_error();
    return;
  }
  X509* signer = sk_X509_value(signers, 0);
  sk_X509_free(signers);

  // The signed bytes are the content of the SpcIndirectDataContent without its tag and
  // length; the signature's message-digest attribute covers them.
  // PKCS7_verify is not used: OpenSSL 3.0 leaks a buffer on some malformed inputs there.
  // Its two steps are taken here instead: digest the content through the signature's
  // digest BIOs, then check the signer information against them.
  signatureValid_ = SignerInfoVerifies(p7_, signer, outer.content, outer.next - outer.content);
  ERR_clear_error();
  signer_ = signer;
}

AuthenticodeSignature::~AuthenticodeSignature() { PKCS7_free(p7_); }

std::vector<X509*> AuthenticodeSignature::SignerChain() const {
  std::vector<X509*> chain;
  if (signer_ == nullptr) return chain;
  STACK_OF(X509)* carried = p7_->d.sign->cert;
  X509* current = signer_;
  chain.push_back(current);
  while (static_cast<int>(chain.size()) < kMaxChainDepth && X509_check_issued(current, current) != X509_V_OK) {
    X509* issuer = nullptr;
    for (int i = 0; i < sk_X509_num(carried) && issuer == nullptr; ++i) {
      X509* candidate = sk_X509_value(carried, i);
      bool seen = false;
      for (X509* c : chain) seen = seen || X509_cmp(c, candidate) == 0;
      if (!seen && X509_check_issued(candidate, current) == X509_V_OK) issuer = candidate;
    }
    if (issuer == nullptr) break;
    chain.push_back(issuer);
    current = issuer;
  }
  return chain;
}

bool AuthenticodeSignature::RelatedTo(X509* anchor) const {
  // Every certificate of a chain below the anchor is the signer or one it carries, so
  // the anchor is one of them or issued one of them. Checking that first by names and key
  // identifiers spares building a store for each unrelated "db" certificate.
  STACK_OF(X509)* carried = p7_->d.sign->cert;
  for (int i = -1; i < sk_X509_num(carried); ++i) {
    X509* c = i < 0 ? signer_ : sk_X509_value(carried, i);
    if (X509_cmp(anchor, c) == 0 || X509_check_issued(anchor, c) == X509_V_OK) return true;
  }
  return false;
}

bool AuthenticodeSignature::ChainVerifiesTo(X509* anchor, const std::function<bool(STACK_OF(X509) *)>& verified) const {
  auto store = StoreTrusting(anchor);
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  bool result = false;
  if (store != nullptr && ctx != nullptr && X509_STORE_CTX_init(ctx, store.get(), signer_, p7_->d.sign->cert) == 1) {
    X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_ANY);
    X509_VERIFY_PARAM_set_auth_level(X509_STORE_CTX_get0_param(ctx), 0);
    if (X509_verify_cert(ctx) == 1) result = verified(X509_STORE_CTX_get0_chain(ctx));
  }
  X509_STORE_CTX_free(ctx);
  ERR_clear_error();
  return result;
}

bool AuthenticodeSignature::ChainReaches(const std::uint8_t* der, std::size_t size) const {
  if (signer_ == nullptr) return false;
  X509* anchor = DatabaseCertificate(der, size);
  if (anchor == nullptr) return ERR_clear_error(), false;
  return RelatedTo(anchor) && ChainVerifiesTo(anchor, [](STACK_OF(X509)*) { return true; });
}

bool AuthenticodeSignature::ChainHasTbsHash(const std::uint8_t* hash, std::size_t size) const {
  if (DigestOfSize(size) == nullptr || hash == nullptr) return false;
  for (X509* certificate : SignerChain())
    if (TbsHashEquals(certificate, hash, size)) return true;
  return false;
}

bool AuthenticodeSignature::AnchoredChainHasTbsHash(const std::uint8_t* der, std::size_t derSize,
                                                    const std::uint8_t* hash, std::size_t size) const {
  if (signer_ == nullptr || DigestOfSize(size) == nullptr || hash == nullptr) return false;
  X509* anchor = DatabaseCertificate(der, derSize);
  if (anchor == nullptr) return ERR_clear_error(), false;
  // The verified chain runs from the signer to the anchor, both included.
  return RelatedTo(anchor) && ChainVerifiesTo(anchor, [&](STACK_OF(X509) * chain) {
           for (int i = 0; i < sk_X509_num(chain); ++i)
             if (TbsHashEquals(sk_X509_value(chain, i), hash, size)) return true;
           return false;
         });
}

std::optional<std::int64_t> AuthenticodeSignature::TimestampVerifiedBy(const std::uint8_t* der,
                                                                       std::size_t size) const {
  if (signer_ == nullptr) return std::nullopt;
  PKCS7_SIGNER_INFO* info = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7_), 0);
  if (info == nullptr || info->enc_digest == nullptr) return std::nullopt;
  X509* anchor = DatabaseCertificate(der, size);
  if (anchor == nullptr) return ERR_clear_error(), std::nullopt;

  std::optional<std::int64_t> result;
  for (int i = 0; i < sk_X509_ATTRIBUTE_num(info->unauth_attr) && !result; ++i) {
    X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(info->unauth_attr, i);
    if (!ObjectIs(X509_ATTRIBUTE_get0_object(attribute), kRfc3161TimestampOid)) continue;
    const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, 0);
    if (value == nullptr || value->type != V_ASN1_SEQUENCE) continue;
    const unsigned char* p = value->value.sequence->data;
    PKCS7* token = d2i_PKCS7(nullptr, &p, value->value.sequence->length);
    if (token == nullptr) continue;

    // The token's message imprint is the hash of this signature's signature value.
    TS_VERIFY_CTX* ctx = TS_VERIFY_CTX_new();
    auto store = StoreTrusting(anchor);
    BIO* data = BIO_new_mem_buf(info->enc_digest->data, info->enc_digest->length);
    if (ctx != nullptr && store != nullptr && data != nullptr) {
      TS_VERIFY_CTX_set_flags(ctx, TS_VFY_VERSION | TS_VFY_SIGNATURE | TS_VFY_DATA);
      TS_VERIFY_CTX_set_data(ctx, data);
      data = nullptr;
      TS_VERIFY_CTX_set_store(ctx, store.release());
      if (TS_RESP_verify_token(ctx, token) == 1) {
        TS_TST_INFO* tst = PKCS7_to_TS_TST_INFO(token);
        struct tm when {};
        if (tst != nullptr && ASN1_TIME_to_tm(TS_TST_INFO_get_time(tst), &when) == 1) result = timegm(&when);
        TS_TST_INFO_free(tst);
      }
    }
    BIO_free(data);
    TS_VERIFY_CTX_free(ctx);
    PKCS7_free(token);
  }
  ERR_clear_error();
  return result;
}

Bytes AuthenticodeSignature::SignerCertificate() const { return signer_ == nullptr ? Bytes{} : Der(signer_); }

std::vector<Bytes> AuthenticodeSignature::OtherCertificates() const {
  std::vector<Bytes> others;
  if (signer_ == nullptr) return others;
  STACK_OF(X509)* carried = p7_->d.sign->cert;
  for (int i = 0; i < sk_X509_num(carried); ++i)
    if (X509_cmp(sk_X509_value(carried, i), signer_) != 0) others.push_back(Der(sk_X509_value(carried, i)));
  return others;
}

}  // namespace sim
