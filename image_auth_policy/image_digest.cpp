#include "image_auth_policy/image_digest.h"

#include "image_auth_policy/pe_layout.h"
#include "support/frame/driver_frame.h"
#include "support/lib/mem.h"
#include "support/lib/pool.h"

namespace {

struct DigestAlgorithm {
  UINT32 size;
  EFI_GUID signatureType;
  EFI_GUID hashAlgorithm;
};

constexpr DigestAlgorithm kAlgorithms[] = {
    {20, kCertSha1Guid, kHashAlgorithmSha1Guid},
    {32, kCertSha256Guid, kHashAlgorithmSha256Guid},
    {48, kCertSha384Guid, kHashAlgorithmSha384Guid},
    {64, kCertSha512Guid, kHashAlgorithmSha512Guid},
};

// Offsets from the PE signature of the fields the digest leaves out.
constexpr UINT64 kCheckSumOffset = pe::kOptionalHeader + pe::kCheckSum;
constexpr UINT64 kAfterCheckSum = kCheckSumOffset + 4;
constexpr UINT64 kPe32CertEntry =
    pe::kOptionalHeader + pe::kPe32DataDirectories + pe::kDirectoryCertificate * pe::kDataDirectorySize;
constexpr UINT64 kPe32PlusCertEntry =
    pe::kOptionalHeader + pe::kPe32PlusDataDirectories + pe::kDirectoryCertificate * pe::kDataDirectorySize;
static_assert(kCheckSumOffset == 88 && kPe32CertEntry == 152 && kPe32PlusCertEntry == 168);

// Reads header fields through the bounded reader; the image bytes are never addressed
// directly here, only handed on as regions after their bounds are checked.
class FieldReader {
 public:
  explicit FieldReader(const ImageBuffer& image) : image_(image) {}
  bool Bytes(UINT64 offset, UINTN size, VOID* out) const {
    UINTN n = size;
    return !EfiError(BoundedImageRead(const_cast<ImageBuffer*>(&image_), offset, &n, out)) && n == size;
  }
  bool U16(UINT64 offset, UINT16* out) const {
    UINT8 b[2];
    if (!Bytes(offset, sizeof(b), b)) return false;
    *out = pe::Le16(b);
    return true;
  }
  bool U32(UINT64 offset, UINT32* out) const {
    UINT8 b[4];
    if (!Bytes(offset, sizeof(b), b)) return false;
    *out = pe::Le32(b);
    return true;
  }

 private:
  const ImageBuffer& image_;
};

// The regions handed to HashRegions: pointers into the caller's image, never copies.
class RegionList {
 public:
  explicit RegionList(const ImageBuffer& image) : image_(image) {}
  // Adds [start, start + length); fails when the range leaves the file or the list is full.
  bool Add(UINT64 start, UINT64 length) {
    if (count_ == kMaxDigestRegions) return false;
    if (start > image_.Size || length > image_.Size - start) return false;
    addresses_[count_] = image_.Base + start;
    sizes_[count_] = length;
    ++count_;
    return true;
  }
  // Adds [start, end) and fails when it is empty or reversed.
  bool AddSpan(UINT64 start, UINT64 end) { return end > start && Add(start, end - start); }
  UINTN Count() const { return count_; }
  const VOID* const* Addresses() const { return addresses_; }
  const UINTN* Sizes() const { return sizes_; }

 private:
  const ImageBuffer& image_;
  const VOID* addresses_[kMaxDigestRegions] = {};
  UINTN sizes_[kMaxDigestRegions] = {};
  UINTN count_ = 0;
};

// Copies the section headers into `sorted` ordered by PointerToRawData. Insertion sort:
// a header moves before another only when its offset is strictly smaller, so headers
// with equal offsets keep their table order.
bool SortSectionHeaders(const FieldReader& reader, UINT64 table, UINT32 count, UINT8* sorted) {
  for (UINT32 i = 0; i < count; ++i) {
    UINT8 header[pe::kSectionHeaderSize];
    if (!reader.Bytes(table + static_cast<UINT64>(i) * pe::kSectionHeaderSize, sizeof(header), header)) return false;
    const UINT32 pointer = pe::Le32(header + pe::kSectionPointerToRawData);
    UINT32 slot = i;
    while (slot > 0 &&
           pe::Le32(sorted + (slot - 1) * pe::kSectionHeaderSize + pe::kSectionPointerToRawData) > pointer) {
      MemMove(sorted + slot * pe::kSectionHeaderSize, sorted + (slot - 1) * pe::kSectionHeaderSize,
              pe::kSectionHeaderSize);
      --slot;
    }
    MemMove(sorted + slot * pe::kSectionHeaderSize, header, pe::kSectionHeaderSize);
  }
  return true;
}

// Everything after the headers: sections in file order, then the data between the last
// section and the certificate table. `hashed` enters as SizeOfHeaders.
bool AddBodyRegions(const FieldReader& reader, const ImageBuffer& image, UINT64 peOffset, UINT32 certSize,
                    RegionList& regions, UINT64 hashed) {
  UINT16 sectionCount = 0;
  UINT16 optionalSize = 0;
  if (!reader.U16(peOffset + pe::kNumberOfSections, &sectionCount) ||
      !reader.U16(peOffset + pe::kSizeOfOptionalHeader, &optionalSize))
    return false;
  const UINT64 tableBytes = static_cast<UINT64>(sectionCount) * pe::kSectionHeaderSize;
  if (tableBytes > image.Size) return false;

  UINT8* sorted = nullptr;
  if (sectionCount != 0) {
    sorted = static_cast<UINT8*>(PoolAllocZeroed(tableBytes));
    if (sorted == nullptr) return false;
  }
  bool ok = SortSectionHeaders(reader, peOffset + pe::kOptionalHeader + optionalSize, sectionCount, sorted);
  for (UINT32 i = 0; ok && i < sectionCount; ++i) {
    const UINT8* section = sorted + i * pe::kSectionHeaderSize;
    const UINT64 rawSize = pe::Le32(section + pe::kSectionSizeOfRawData);
    if (rawSize == 0) continue;
    const UINT64 pointer = pe::Le32(section + pe::kSectionPointerToRawData);
    hashed += rawSize;
    ok = pointer + rawSize <= image.Size && regions.Add(pointer, rawSize) && hashed <= image.Size;
  }
  if (sorted != nullptr) gBS->FreePool(sorted);  // a scratch copy; the status says nothing to act on
  if (!ok) return false;

  if (hashed < image.Size) {
    if (hashed + certSize > image.Size) return false;
    if (hashed + certSize < image.Size) return regions.Add(hashed, image.Size - certSize - hashed);
  }
  return true;
}

}  // namespace

UINT32 DigestAlgorithmSize(UINT32 index) { return index <= kDigestSha512 ? kAlgorithms[index].size : 0; }

EFI_GUID DigestAlgorithmSignatureType(UINT32 index) {
  return index <= kDigestSha512 ? kAlgorithms[index].signatureType : EFI_GUID{};
}

void ImageDigestClear(ImageDigest* digest) {
  digest->AlgorithmIndex = kDigestNone;
  digest->DigestSize = 0;
  digest->SignatureType = EFI_GUID{};
  MemZero(digest->Value, sizeof(digest->Value));
}

bool ComputeImageDigest(SignatureServiceProtocol* service, const ImageBuffer& image, UINT32 peHeaderOffset, UINTN index,
                        ImageDigest* digest) {
  if (digest == nullptr) return false;
  ImageDigestClear(digest);
  if (index > kDigestSha512 || service == nullptr || service->HashRegions == nullptr || image.Base == nullptr)
    return false;
  const DigestAlgorithm& algorithm = kAlgorithms[index];

  const FieldReader reader(image);
  const UINT64 peOffset = peHeaderOffset;
  UINT16 machine = 0;
  UINT16 magic = 0;
  UINT32 sizeOfHeaders = 0;
  if (!reader.U16(peOffset + pe::kMachine, &machine) ||
      !reader.U16(peOffset + pe::kOptionalHeader + pe::kMagic, &magic) ||
      !reader.U32(peOffset + pe::kOptionalHeader + pe::kSizeOfHeaders, &sizeOfHeaders))
    return false;
  bool plus;
  if (machine == pe::kMachineIa64 && magic == pe::kMagicPe32) {
    plus = true;
  } else if (magic == pe::kMagicPe32 || magic == pe::kMagicPe32Plus) {
    plus = magic == pe::kMagicPe32Plus;
  } else {
    return false;
  }
  UINT32 directoryCount = 0;
  const UINT64 countOffset =
      pe::kOptionalHeader + (plus ? pe::kPe32PlusNumberOfRvaAndSizes : pe::kPe32NumberOfRvaAndSizes);
  if (!reader.U32(peOffset + countOffset, &directoryCount)) return false;

  // Headers: up to CheckSum, then past it to SizeOfHeaders, leaving out the certificate
  // directory entry when the image has one.
  RegionList regions(image);
  UINT32 certSize = 0;
  if (!regions.AddSpan(0, peOffset + kCheckSumOffset)) return false;
  if (directoryCount <= pe::kDirectoryCertificate) {
    if (!regions.AddSpan(peOffset + kAfterCheckSum, sizeOfHeaders)) return false;
  } else {
    const UINT64 certEntry = peOffset + (plus ? kPe32PlusCertEntry : kPe32CertEntry);
    if (!regions.AddSpan(peOffset + kAfterCheckSum, certEntry) ||
        !regions.AddSpan(certEntry + pe::kDataDirectorySize, sizeOfHeaders) || !reader.U32(certEntry + 4, &certSize))
      return false;
  }
  if (!AddBodyRegions(reader, image, peOffset, certSize, regions, sizeOfHeaders)) return false;

  UINT8 value[kSignatureServiceMaxDigestSize] = {};
  if (EfiError(service->HashRegions(service, &algorithm.hashAlgorithm, regions.Count(), regions.Addresses(),
                                    regions.Sizes(), value)))
    return false;
  digest->AlgorithmIndex = static_cast<UINT32>(index);
  digest->DigestSize = algorithm.size;
  digest->SignatureType = algorithm.signatureType;
  MemMove(digest->Value, value, algorithm.size);
  return true;
}
