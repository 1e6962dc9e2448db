#include "image_auth_policy/verify_image.h"

#include "image_auth_policy/auth_state.h"
#include "image_auth_policy/execution_info.h"
#include "image_auth_policy/image_origin.h"
#include "image_auth_policy/pe_layout.h"
#include "image_auth_policy/signature_match.h"
#include "support/devpath/device_path_text.h"
#include "support/frame/driver_frame.h"
#include "support/lib/mem.h"
#include "support/lib/variables.h"
#include "support/uefi/image_security.h"

namespace {

constexpr CHAR16 kAuditModeName[] = u"AuditMode";
constexpr UINT32 kMinimumFileSize = 64;
constexpr UINT32 kPeHeaderSpan = 248;  // signature, file header and a PE32+ optional header with 16 directories
constexpr UINT32 kAuditRefusal = kImageExecutionPolicyFailed | kImageExecutionInitialized;  // 13

UINT8 ReadAuditMode() {
  void* value = nullptr;
  UINT8 mode = 0;
  if (!EfiError(VariableReadAlloc(kAuditModeName, kGlobalVariableGuid, &value)) && value != nullptr)
    mode = *static_cast<UINT8*>(value);
  if (value != nullptr) gBS->FreePool(value);
  return mode;
}

// The working values of one decision.
struct Decision {
  const EFI_DEVICE_PATH_PROTOCOL* File;
  CHAR16* Name;
  EFI_STATUS Status;
  UINT32 Action;
  UINT8 Audit;
  // A "dbx" match was seen. It is final: no later signature or digest of the same image
  // turns the decision back into an allowed image, in any audit mode.
  bool Revoked;
};

// Where the certificate table lies, when the image has one.
struct CertificateTable {
  bool Present;
  UINT32 Address;  // a file offset
  UINT32 Size;
};

// Step 5-7: the image reader, the PE signature and the certificate directory. False when
// the headers are unusable.
bool ReadHeaders(const UINT8* file, UINTN fileSize, CertificateTable* table) {
  gImageAuth.Image = ImageBuffer{file, fileSize};
  ImageContext context{};
  context.ReadFile = BoundedImageRead;
  context.Handle = &gImageAuth.Image;
  if (EfiError(ReadImageInfo(&context)) || fileSize < kMinimumFileSize) return false;
  const UINT32 peOffset = pe::Le16(file) == pe::kDosSignature ? pe::Le32(file + pe::kDosLfanew) : 0;
  if (static_cast<UINT64>(peOffset) + kPeHeaderSpan > fileSize || pe::Le32(file + peOffset) != pe::kPeSignature)
    return false;
  gImageAuth.PeHeaderOffset = peOffset;
  const UINT8* optional = file + peOffset + pe::kOptionalHeader;
  const UINT16 machine = pe::Le16(file + peOffset + pe::kMachine);
  const UINT16 magic = pe::Le16(optional + pe::kMagic);
  const bool plus = (machine == pe::kMachineIa64 && magic == pe::kMagicPe32) || magic != pe::kMagicPe32;
  const UINT32 directoryCount =
      pe::Le32(optional + (plus ? pe::kPe32PlusNumberOfRvaAndSizes : pe::kPe32NumberOfRvaAndSizes));
  const UINT8* directory = optional + (plus ? pe::kPe32PlusDataDirectories : pe::kPe32DataDirectories) +
                           pe::kDirectoryCertificate * pe::kDataDirectorySize;
  table->Address = pe::Le32(directory);
  table->Size = pe::Le32(directory + 4);
  table->Present = directoryCount > pe::kDirectoryCertificate && table->Size != 0;
  return true;
}

void RecordCertificates(Decision& d, const VOID* signature, UINTN length, UINT8 operation, UINT32 action) {
  SignatureServiceProtocol* service = gImageAuth.SignatureService;
  VOID* list = nullptr;
  UINTN size = 0;
  if (EfiError(service->Pkcs7Operation(service, signature, length, nullptr, 0, &list, &size, operation, 3))) return;
  if (list == nullptr) return;
  RecordCertificateList(list, size, action, d.Name, d.File);
  gBS->FreePool(list);  // the service's pool buffer is ours to free
}

void CloseSignature(const VOID* signature, UINTN length) {
  SignatureServiceProtocol* service = gImageAuth.SignatureService;
  // Releases what the service kept for this signature; there is nothing to do on failure.
  service->Pkcs7Operation(service, signature, length, nullptr, 0, nullptr, nullptr, kPkcs7Close, 0);
}

enum class WalkEnd { kDigestPass, kOutcome };

// Step 8: every PKCS#7 signature of the certificate table against "dbx" and "db".
WalkEnd WalkCertificates(Decision& d, const CertificateTable& table) {
  d.Action = kImageExecutionAuthSigFailed;
  const UINT64 end = static_cast<UINT64>(table.Address) + table.Size;
  if (end > gImageAuth.Image.Size) return WalkEnd::kOutcome;
  const UINT8* file = gImageAuth.Image.Base;
  UINT32 offset = table.Address;
  while (offset < end) {
    const UINT64 remaining = end - offset;
    if (remaining <= wincert::kHeaderSize) break;
    const UINT8* entry = file + offset;
    const UINT32 length = pe::Le32(entry + wincert::kLength);
    if (remaining < length) break;
    const UINT16 type = pe::Le16(entry + wincert::kType);
    const UINT8* signature = nullptr;
    UINTN signatureLength = 0;
    if (type == wincert::kTypePkcsSignedData) {
      if (length <= wincert::kHeaderSize) break;
      signature = entry + wincert::kHeaderSize;
      signatureLength = length - wincert::kHeaderSize;
    } else if (type == wincert::kTypeEfiGuid) {
      if (length <= wincert::kGuidHeaderSize) break;
      EFI_GUID certType;
      MemMove(&certType, entry + wincert::kGuidCertType, sizeof(certType));
      if (certType == kCertTypePkcs7Guid) {
        signature = entry + wincert::kGuidHeaderSize;
        signatureLength = length - wincert::kGuidHeaderSize;
      }
    } else if (length < wincert::kHeaderSize) {
      break;
    }

    if (signature != nullptr && !EfiError(DigestForSignature(signature, signatureLength))) {
      if (SignatureMatches(signature, signatureLength, kDbxName, kPkcs7Revoked)) {
        d.Status = EFI_ACCESS_DENIED;
        d.Action = kImageExecutionAuthSigFound;
        d.Revoked = true;
        if (d.Audit == 0) {
          CloseSignature(signature, signatureLength);
          return WalkEnd::kOutcome;
        }
      } else if (d.Status != EFI_SUCCESS && !d.Revoked &&
                 SignatureMatches(signature, signatureLength, kDbName, kPkcs7VerifyTrusted)) {
        d.Status = EFI_SUCCESS;
      }
      if (d.Audit == 1) {
        constexpr UINT32 kFailed = kImageExecutionAuthSigFailed | kImageExecutionInitialized;
        constexpr UINT32 kPassed = kImageExecutionAuthSigPassed | kImageExecutionInitialized;
        RecordCertificates(d, signature, signatureLength, kPkcs7ChainCertificates, kFailed);
        RecordCertificates(d, signature, signatureLength, kPkcs7SignerCertificates,
                           d.Status == EFI_SUCCESS ? kPassed : kFailed);
      }
      CloseSignature(signature, signatureLength);
    }

    const UINT32 next = offset + ((length + 7U) & ~7U);
    if (next < offset || ((length + 7U) & ~7U) < length) break;  // the 32-bit sum wraps
    offset = next;
  }

  if (d.Action == kImageExecutionAuthSigFound) return d.Audit == 1 ? WalkEnd::kDigestPass : WalkEnd::kOutcome;
  if (offset == end) {
    d.Action = kImageExecutionAuthSigNotFound;
  } else {
    d.Status = EFI_ACCESS_DENIED;  // a malformed table revokes a "db" success
  }
  return WalkEnd::kDigestPass;
}

bool ComputeDigest(UINT32 index) {
  return ComputeImageDigest(gImageAuth.SignatureService, gImageAuth.Image, gImageAuth.PeHeaderOffset, index,
                            &gImageAuth.Digest);
}

// The audit record of one digest check: the action with the initialized bit, and the
// digest as a signature list.
void RecordDigestCheck(Decision& d) {
  const ImageDigest& digest = gImageAuth.Digest;
  VOID* list = BuildSignatureList(digest.Value, digest.DigestSize, digest.SignatureType);
  if (list == nullptr) return;
  d.Action |= kImageExecutionInitialized;
  RecordImageExecution(d.Action, d.Name, d.File, list, SignatureListSizeOf(list));
  gBS->FreePool(list);
}

// A digest "dbx" could list that cannot be computed leaves the image's revocation
// unknown: it is refused as revoked, so that neither an earlier "db" success nor a later
// "db" digest allows it.
void RevocationUnknown(Decision& d) {
  d.Status = EFI_ACCESS_DENIED;
  d.Revoked = true;
}

// A SHA-1 digest never allows an image, but when "dbx" holds SHA-1 hashes the image's
// SHA-1 digest is revoked like any other. False when the decision ends here.
bool Sha1Revocation(Decision& d) {
  if (gImageAuth.Digest.AlgorithmIndex != kDigestSha1 && !DigestTypeListed(kDbxName, kDigestSha1)) return true;
  if (gImageAuth.Digest.AlgorithmIndex != kDigestSha1 && !ComputeDigest(kDigestSha1)) {
    RevocationUnknown(d);
    return true;
  }
  if (!DigestListed(kDbxName)) return true;
  d.Status = EFI_ACCESS_DENIED;
  d.Action = kImageExecutionAuthSigFound;
  d.Revoked = true;
  if (d.Audit == 0) return false;
  if (d.Audit == 1) RecordDigestCheck(d);
  return true;
}

// Step 9: the image's SHA-1 digest against "dbx" when it holds SHA-1 hashes, then its
// SHA-256, SHA-384 and SHA-512 digests against "dbx" and "db". A
// digest that no list of either database could hold is not computed here (it could not
// change the status or the action); `pending` then names the algorithm the record of a
// refusal must show, and the outcome computes it.
void DigestPass(Decision& d, UINT32* pending) {
  if (!Sha1Revocation(d)) return;
  for (UINT32 index = kDigestSha256; index <= kDigestSha512; ++index) {
    *pending = kDigestNone;
    if (gImageAuth.Digest.AlgorithmIndex != index) {
      const bool needed = d.Audit == 1 || DigestTypeListed(kDbxName, index) ||
                          (d.Status != EFI_SUCCESS && DigestTypeListed(kDbName, index));
      if (!needed) {
        *pending = index;
        d.Action = kImageExecutionAuthSigFailed;
        continue;
      }
      if (!ComputeDigest(index)) {
        RevocationUnknown(d);
        return;
      }
    }
    if (DigestListed(kDbxName)) {
      d.Status = EFI_ACCESS_DENIED;
      d.Action = kImageExecutionAuthSigFound;
      d.Revoked = true;
      if (d.Audit == 0) return;
    } else if (d.Status != EFI_SUCCESS && !d.Revoked && DigestListed(kDbName)) {
      d.Status = EFI_SUCCESS;
      d.Action = kImageExecutionAuthSigPassed;
    } else {
      d.Action = kImageExecutionAuthSigFailed;
    }
    if (d.Audit == 1) RecordDigestCheck(d);
  }
}

// Step 10.
EFI_STATUS Outcome(Decision& d, UINT8 policy, UINT32 pendingDigest) {
  VOID* list = nullptr;
  if (d.Status == EFI_SUCCESS) {
    if (gImageAuth.Locator.Offset != 0 && gImageAuth.Locator.Size != 0)
      PublishAuthorityLocator(gImageAuth.Locator.Offset, gImageAuth.Locator.Size);
  } else {
    // A "dbx" match (4, or 12 in audit mode) is recorded as a failed signature; the
    // policy refusal keeps its 13.
    if ((d.Action & ~kImageExecutionInitialized) == kImageExecutionAuthSigFound)
      d.Action = kImageExecutionAuthSigFailed;
    if (pendingDigest != kDigestNone && gImageAuth.Digest.AlgorithmIndex != pendingDigest) ComputeDigest(pendingDigest);
    const ImageDigest& digest = gImageAuth.Digest;
    if (digest.DigestSize != 0) list = BuildSignatureList(digest.Value, digest.DigestSize, digest.SignatureType);
    RecordImageExecution(d.Action, d.Name, d.File, list, list == nullptr ? 0 : SignatureListSizeOf(list));
    d.Status = policy == kPolicyDeferOnViolation ? EFI_SECURITY_VIOLATION : EFI_ACCESS_DENIED;
  }
  gImageAuth.Locator = AuthorityLocator{0, 0};
  if (list != nullptr) gBS->FreePool(list);
  if (d.Name != nullptr) gBS->FreePool(d.Name);
  return d.Audit == 1 ? EFI_SUCCESS : d.Status;
}

}  // namespace

UINT8 PolicyForOrigin(UINT32 origin) {
  UINT8 policy;
  switch (origin) {
    case OriginFirmware:
      return kPolicyAlwaysRun;
    case OriginOptionRom:
      policy = gImageAuth.Setup.OptionRomPolicy;
      break;
    case OriginRemovable:
      policy = gImageAuth.Setup.RemovableMediaPolicy;
      break;
    case OriginFixed:
      policy = gImageAuth.Setup.FixedMediaPolicy;
      break;
    default:
      return kPolicyDenyOnViolation;
  }
  // Running or asking on a violation has no sound form in a decision that must answer at
  // once; those codes, and any unknown one, deny.
  if (policy == kPolicyRunOnViolation || policy == kPolicyAskUser || policy > kPolicyAskUser)
    return kPolicyDenyOnViolation;
  return policy;
}

EFI_STATUS VerifyImage(UINT32, const EFI_DEVICE_PATH_PROTOCOL* file, VOID* fileBuffer, UINTN fileSize, BOOLEAN) {
  ImageDigestClear(&gImageAuth.Digest);
  gImageAuth.SigningTime = 0;
  const UINT8 policy = PolicyForOrigin(file != nullptr ? ClassifyImageOrigin(file) : OriginUnknown);
  if (policy == kPolicyAlwaysRun) return EFI_SUCCESS;
  gImageAuth.AuditModeValue = ReadAuditMode();
  if (gImageAuth.SecureBootEnabled == 0 && gImageAuth.AuditModeValue == 0) return EFI_SUCCESS;

  Decision d{file,
             file != nullptr ? DevicePathToText(file, false, true) : nullptr,
             EFI_ACCESS_DENIED,
             0,
             gImageAuth.AuditModeValue,
             false};
  UINT32 pending = kDigestNone;
  if (policy == kPolicyNeverRun || gImageAuth.SignatureService == nullptr || fileBuffer == nullptr) {
    d.Action = kAuditRefusal;
    return Outcome(d, policy, pending);
  }
  CertificateTable table{};
  if (!ReadHeaders(static_cast<const UINT8*>(fileBuffer), fileSize, &table)) {
    d.Action = kImageExecutionAuthUntested;
    return Outcome(d, policy, pending);
  }
  if (table.Present && WalkCertificates(d, table) == WalkEnd::kOutcome) return Outcome(d, policy, pending);
  DigestPass(d, &pending);
  return Outcome(d, policy, pending);
}
