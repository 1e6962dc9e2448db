#include "image_auth_policy/signature_match.h"

#include "image_auth_policy/pe_layout.h"
#include "support/frame/driver_frame.h"
#include "support/lib/mem.h"
#include "support/lib/pool.h"
#include "support/lib/signature_list_shape.h"
#include "support/uefi/image_security.h"

namespace {

bool WideEqual(const CHAR16* a, const CHAR16* b) {
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

EFI_GUID GuidAt(const UINT8* p) {
  EFI_GUID guid;
  MemMove(&guid, p, sizeof(guid));
  return guid;
}

// One EFI_SIGNATURE_LIST seen from the walk. Entries lie at
// Start + 28 + HeaderSize + i * SignatureSize for i < EntryCount.
struct SignatureListView {
  EFI_GUID Type;
  UINT32 ListSize;
  UINT32 SignatureSize;
  UINTN EntryCount;
  UINTN FirstEntry;  // offset of the first entry in the variable data
};

// Reads the list at `offset`, which the database's well-formed prefix holds whole.
SignatureListView ReadList(const UINT8* data, UINTN offset) {
  const UINT8* p = data + offset;
  SignatureListView list;
  list.Type = GuidAt(p + siglist::kType);
  list.ListSize = pe::Le32(p + siglist::kListSize);
  const UINT32 headerSize = pe::Le32(p + siglist::kHeaderSize);
  list.SignatureSize = pe::Le32(p + siglist::kSignatureSize);
  list.FirstEntry = offset + siglist::kFixedSize + headerSize;
  list.EntryCount = (list.ListSize - siglist::kFixedSize - headerSize) / list.SignatureSize;
  return list;
}

// The variable's data, freed when the reader goes out of scope. Only its well-formed
// prefix is walked: a malformed list and everything after it are never read.
class DatabaseData {
 public:
  explicit DatabaseData(const CHAR16* name) {
    status_ = SignatureDatabaseRead(name, &data_, &size_);
    if (data_ == nullptr) size_ = 0;
    walkable_ = siglist::WellFormedPrefix(Bytes(), size_);
  }
  ~DatabaseData() {
    if (data_ != nullptr) gBS->FreePool(data_);  // our own block; nothing to act on
  }
  DatabaseData(const DatabaseData&) = delete;
  DatabaseData& operator=(const DatabaseData&) = delete;
  EFI_STATUS Status() const { return status_; }
  const UINT8* Bytes() const { return static_cast<const UINT8*>(data_); }
  // The bytes that form whole, well-formed lists.
  UINTN Walkable() const { return walkable_; }
  bool Malformed() const { return walkable_ != size_; }

 private:
  void* data_ = nullptr;
  UINTN size_ = 0;
  UINTN walkable_ = 0;
  EFI_STATUS status_ = EFI_NOT_FOUND;
};

// Calls `visit` with each list of the walkable prefix; stops when it returns true and
// returns true then.
template <typename Visit>
bool AnyList(const DatabaseData& db, Visit visit) {
  for (UINTN offset = 0; offset < db.Walkable();) {
    const SignatureListView list = ReadList(db.Bytes(), offset);
    if (visit(list)) return true;
    offset += list.ListSize;
  }
  return false;
}

// An unreadable "dbx" forbids everything, and so does a "dbx" holding a malformed list:
// what the list was meant to revoke cannot be known. Any other unreadable database
// matches nothing.
bool UnreadableMatches(const DatabaseData& data, const CHAR16* name) {
  if (!WideEqual(name, kDbxName)) return false;
  return (EfiError(data.Status()) && data.Status() != EFI_NOT_FOUND) || data.Malformed();
}

enum class ListKind { kOther, kCertificate, kHash, kRevocationHash };

ListKind KindOf(const EFI_GUID& type, UINT32* revocationHashSize) {
  const ImageDigest& digest = gImageAuth.Digest;
  if (type == kCertX509Guid) return ListKind::kCertificate;
  if (digest.DigestSize >= 32 && type == digest.SignatureType) return ListKind::kHash;
  if (type == kCertX509Sha256Guid) {
    *revocationHashSize = 32;
  } else if (type == kCertX509Sha384Guid) {
    *revocationHashSize = 48;
  } else if (type == kCertX509Sha512Guid) {
    *revocationHashSize = 64;
  } else {
    return ListKind::kOther;
  }
  return ListKind::kRevocationHash;
}

// Whether a revocation-hash entry (hash, then an EFI_TIME) revokes the signature.
// `dbtChecked`/`dbtMatched` keep the one "dbt" check a call makes.
bool RevocationApplies(const UINT8* entryData, UINT32 entryDataSize, UINT32 hashSize, const VOID* signature,
                       UINTN signatureLength, bool* dbtChecked, bool* dbtMatched) {
  if (entryDataSize < hashSize + sizeof(EFI_TIME)) return true;  // no time: revoked for all time
  EFI_TIME revoked;
  MemMove(&revoked, entryData + hashSize, sizeof(revoked));
  UINT64 revocationTime = 0;
  if (EfiError(TimeToSeconds(revoked, &revocationTime)) || revocationTime == 0) return true;
  if (!*dbtChecked) {
    *dbtChecked = true;
    *dbtMatched = SignatureMatches(signature, signatureLength, kDbtName, kPkcs7Timestamp);
  }
  if (!*dbtMatched) return true;
  const INT64 signingTime = gImageAuth.SigningTime;
  return signingTime >= static_cast<INT64>(revocationTime);
}

}  // namespace

EFI_STATUS SignatureDatabaseRead(const CHAR16* name, void** data, UINTN* size) {
  EFI_RUNTIME_SERVICES* rt = gST->RuntimeServices;
  *data = nullptr;
  *size = 0;
  UINTN needed = 0;
  EFI_STATUS status = rt->GetVariable(name, &kImageSecurityDatabaseGuid, nullptr, &needed, nullptr);
  if (status == EFI_SUCCESS) return EFI_SUCCESS;  // an empty variable: no lists
  if (status != EFI_BUFFER_TOO_SMALL) return status;
  *data = PoolAlloc(needed);
  if (*data == nullptr) return EFI_OUT_OF_RESOURCES;
  status = rt->GetVariable(name, &kImageSecurityDatabaseGuid, nullptr, &needed, *data);
  if (EfiError(status)) {
    gBS->FreePool(*data);  // our own block
    *data = nullptr;
    return status;
  }
  *size = needed;
  return EFI_SUCCESS;
}

EFI_STATUS DigestForSignature(const VOID* signature, UINTN signatureLength) {
  SignatureServiceProtocol* service = gImageAuth.SignatureService;
  UINT8 index = 0xFF;
  VOID* buffer = &index;
  UINTN size = 0;
  const EFI_STATUS status = service->Pkcs7Operation(service, signature, signatureLength, nullptr, 0, &buffer, &size,
                                                    kPkcs7DigestAlgorithm, 1);
  if (EfiError(status)) return status;
  if (index > kDigestSha512) return EFI_UNSUPPORTED;
  if (!ComputeImageDigest(service, gImageAuth.Image, gImageAuth.PeHeaderOffset, index, &gImageAuth.Digest))
    return EFI_SECURITY_VIOLATION;
  return status;
}

bool SignatureMatches(const VOID* signature, UINTN signatureLength, const CHAR16* name, UINT8 operation) {
  gImageAuth.SigningTime = 0;
  const DatabaseData db(name);
  if (UnreadableMatches(db, name)) return true;
  SignatureServiceProtocol* service = gImageAuth.SignatureService;
  ImageDigest& digest = gImageAuth.Digest;
  bool dbtChecked = false;
  bool dbtMatched = false;

  // A list of a kind that cannot match (another hash, an unknown type) is passed over:
  // the lists after it still count.
  return AnyList(db, [&](const SignatureListView& list) {
    UINT32 revocationHashSize = 0;
    const ListKind kind = KindOf(list.Type, &revocationHashSize);
    if (kind == ListKind::kOther) return false;
    for (UINTN i = 0; i < list.EntryCount; ++i) {
      const UINTN entry = list.FirstEntry + i * list.SignatureSize;
      const UINT8* data = db.Bytes() + entry + siglist::kOwnerSize;
      const UINT32 dataSize = list.SignatureSize - siglist::kOwnerSize;
      if (kind == ListKind::kHash) {
        if (dataSize == digest.DigestSize && MemCompare(data, digest.Value, dataSize) == 0) return true;
        continue;
      }
      VOID* digestBuffer = digest.Value;
      UINTN size = digest.DigestSize;
      const EFI_STATUS status = service->Pkcs7Operation(service, signature, signatureLength, data, dataSize,
                                                        &digestBuffer, &size, operation, 3);
      if (EfiError(status)) continue;
      if (operation == kPkcs7VerifyTrusted) {
        gImageAuth.Locator = AuthorityLocator{static_cast<UINT32>(entry), list.SignatureSize};
        return true;
      }
      if (operation == kPkcs7Timestamp) {
        // The service answers with the whole 64-bit time, so dates after 2038 compare right.
        gImageAuth.SigningTime = static_cast<INT64>(static_cast<UINT64>(size));
        return true;
      }
      if (operation != kPkcs7Revoked || kind == ListKind::kCertificate) return true;
      if (RevocationApplies(data, dataSize, revocationHashSize, signature, signatureLength, &dbtChecked, &dbtMatched))
        return true;
    }
    return false;
  });
}

bool DigestListed(const CHAR16* name) {
  const ImageDigest& digest = gImageAuth.Digest;
  const DatabaseData db(name);
  if (UnreadableMatches(db, name)) return true;
  if (digest.DigestSize == 0) return false;
  return AnyList(db, [&](const SignatureListView& list) {
    if (list.Type != digest.SignatureType || list.SignatureSize != digest.DigestSize + siglist::kOwnerSize)
      return false;
    for (UINTN i = 0; i < list.EntryCount; ++i) {
      const UINT8* data = db.Bytes() + list.FirstEntry + i * list.SignatureSize + siglist::kOwnerSize;
      if (MemCompare(data, digest.Value, digest.DigestSize) == 0) return true;
    }
    return false;
  });
}

bool DigestTypeListed(const CHAR16* name, UINT32 index) {
  const DatabaseData db(name);
  if (UnreadableMatches(db, name)) return true;
  const EFI_GUID type = DigestAlgorithmSignatureType(index);
  const UINT32 signatureSize = DigestAlgorithmSize(index) + siglist::kOwnerSize;
  return AnyList(db, [&](const SignatureListView& list) {
    return list.Type == type && list.SignatureSize == signatureSize && list.EntryCount != 0;
  });
}

EFI_STATUS TimeToSeconds(const EFI_TIME& t, UINT64* seconds) {
  *seconds = 0;
  if (t.Year < 1970 || t.Month < 1 || t.Month > 12 || t.Day < 1 || t.Day > 31 || t.Hour > 23 || t.Minute > 59 ||
      t.Second > 60)
    return EFI_INVALID_PARAMETER;
  constexpr UINT32 kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  auto leap = [](UINT32 year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; };
  UINT64 days = 0;
  for (UINT32 year = 1970; year < t.Year; ++year) days += leap(year) ? 366 : 365;
  for (UINT32 month = 1; month < t.Month; ++month) days += kMonthDays[month - 1] + (month == 2 && leap(t.Year) ? 1 : 0);
  days += t.Day - 1U;
  *seconds = days * 86400 + t.Hour * 3600ULL + t.Minute * 60ULL + t.Second;
  return EFI_SUCCESS;
}
