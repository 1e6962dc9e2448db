// Consistency checks of PE32, PE32+ and TE headers. Sizes and offsets come from the
// file, so every sum is formed in 64 bits and every claimed range is confirmed by reading
// its last byte through the bounded reader.
#include "image_auth_policy/image_headers.h"
#include "image_auth_policy/pe_layout.h"
#include "support/lib/mem.h"

namespace {

// Every header contradiction ends here, so it gives UNSUPPORTED with ImageError
// kImageErrorInconsistent. That sets it apart from read errors (ImageError 1) and from an
// unsupported machine (no ImageError).
EFI_STATUS Inconsistent(ImageContext* context) {
  context->ImageError = kImageErrorInconsistent;
  return EFI_UNSUPPORTED;
}

// Confirms that the file reaches `end` (exclusive) by reading its last byte.
EFI_STATUS ReadLastByte(ImageContext* context, UINT64 end) {
  UINT8 byte = 0;
  // Each caller passes an end of at least 1, either a positive header size or a range of non-zero
  // size, so end - 1 does not wrap.
  return ImageReadExact(context, end - 1, 1, &byte);
}

bool MachineSupported(UINT16 machine) {
  return machine == pe::kMachineX64 || machine == pe::kMachineEbc || machine == pe::kMachineIa32 ||
         machine == pe::kMachineAarch64;
}

EFI_STATUS CheckTeHeader(ImageContext* context, const UINT8* te, ImageHeaderFacts* facts) {
  // Machine and ImageType are set before any check, so a refused TE header can leave them filled;
  // ImageSize and SectionAlignment are never written on this path.
  context->IsTeImage = true;
  context->Machine = pe::Le16(te + pe::kTeMachine);
  context->ImageType = te[pe::kTeSubsystem];
  const UINT32 strippedSize = pe::Le16(te + pe::kTeStrippedSize);
  const UINT32 baseOfCode = pe::Le32(te + pe::kTeBaseOfCode);
  // Both limits keep the subtractions below positive, so StrippedSize 40, or BaseOfCode equal to
  // StrippedSize, is refused.
  if (strippedSize <= pe::kTeHeaderSize || baseOfCode <= strippedSize) return Inconsistent(context);
  // E.g. StrippedSize 0x188 and BaseOfCode 0x400 give 0x400 - 0x188 + 40 = 0x2A0, which also
  // equals BaseOfCode - TeAdjust.
  context->SizeOfHeaders = static_cast<UINT64>(baseOfCode) - strippedSize + pe::kTeHeaderSize;
  EFI_STATUS status = ReadLastByte(context, context->SizeOfHeaders);
  if (EfiError(status)) return status;

  facts->RelocationAddress = pe::Le32(te + pe::kTeRelocationDirectory);
  facts->RelocationSize = pe::Le32(te + pe::kTeRelocationDirectory + 4);
  facts->DebugAddress = pe::Le32(te + pe::kTeDebugDirectory);
  facts->DebugSize = pe::Le32(te + pe::kTeDebugDirectory + 4);
  if ((facts->RelocationSize != 0 && facts->RelocationAddress == 0) ||
      (facts->DebugSize != 0 && facts->DebugAddress == 0))
    return Inconsistent(context);

  // Set even when DebugSize is zero; ReadImageInfo skips the walk in that case.
  facts->HasDebugDirectory = true;
  facts->ImageBase = pe::Le64(te + pe::kTeImageBase);
  // E.g. StrippedSize 0x188 gives 0x160, which CheckSections and the CodeView walk subtract from
  // each stored section address and file offset.
  facts->TeAdjust = strippedSize - pe::kTeHeaderSize;
  facts->NumberOfSections = te[pe::kTeNumberOfSections];
  facts->SectionTableOffset = static_cast<UINT64>(context->PeHeaderOffset) + pe::kTeHeaderSize;
  return EFI_SUCCESS;
}

EFI_STATUS CheckPeHeader(ImageContext* context, const UINT8* hdr, ImageHeaderFacts* facts) {
  const UINT8* opt = hdr + pe::kOptionalHeader;
  const UINT16 magic = pe::Le16(opt + pe::kMagic);
  // Any other magic, such as ROM magic 0x107, counts as not a PE image rather than as an
  // inconsistent one.
  if (magic != pe::kMagicPe32 && magic != pe::kMagicPe32Plus) {
    context->ImageError = kImageErrorNotPeOrTe;
    return EFI_UNSUPPORTED;
  }
  const bool plus = magic == pe::kMagicPe32Plus;
  const UINT32 baseSize = plus ? pe::kPe32PlusDataDirectories : pe::kPe32DataDirectories;
  const UINT32 directoryCount =
      pe::Le32(opt + (plus ? pe::kPe32PlusNumberOfRvaAndSizes : pe::kPe32NumberOfRvaAndSizes));
  const UINT8* directories = opt + baseSize;

  context->Machine = pe::Le16(hdr + pe::kMachine);
  const UINT64 sizeOfOptionalHeader = pe::Le16(hdr + pe::kSizeOfOptionalHeader);
  const UINT64 sectionCount = pe::Le16(hdr + pe::kNumberOfSections);
  const UINT64 sizeOfImage = pe::Le32(opt + pe::kSizeOfImage);
  const UINT64 sizeOfHeaders = pe::Le32(opt + pe::kSizeOfHeaders);
  const UINT64 table = static_cast<UINT64>(context->PeHeaderOffset) + pe::kOptionalHeader + sizeOfOptionalHeader;

  // The optional header holds exactly its directories; the image holds the section
  // table; the headers end after the section table and inside the image.
  if (directoryCount > pe::kMaxDataDirectories) return Inconsistent(context);
  // E.g. in PE32+, sixteen 8-byte directories after the 112 bytes before them need exactly 240.
  if (sizeOfOptionalHeader != baseSize + pe::kDataDirectorySize * static_cast<UINT64>(directoryCount))
    return Inconsistent(context);
  // Dividing compares counts without multiplying sectionCount; the room after the table start must
  // hold more than sectionCount section headers.
  if (table >= sizeOfImage || (sizeOfImage - table) / pe::kSectionHeaderSize <= sectionCount)
    return Inconsistent(context);
  if (sizeOfHeaders <= table || sizeOfHeaders >= sizeOfImage) return Inconsistent(context);
  // E.g. a table at 0x188 and SizeOfHeaders 0x400 hold (0x400 - 0x188) / 40 = 15 headers, so 16
  // sections are refused.
  if ((sizeOfHeaders - table) / pe::kSectionHeaderSize < sectionCount) return Inconsistent(context);

  // The file itself must hold the headers; if it does not, the reader's status comes back.
  EFI_STATUS status = ReadLastByte(context, sizeOfHeaders);
  if (EfiError(status)) return status;

  // The certificate entry holds a file offset, so its range is confirmed against the file, but
  // only when the count reaches that entry and its size is non-zero.
  if (directoryCount > pe::kDirectoryCertificate) {
    const UINT8* cert = directories + pe::kDirectoryCertificate * pe::kDataDirectorySize;
    const UINT64 certAddress = pe::Le32(cert);
    const UINT64 certSize = pe::Le32(cert + 4);
    if (certSize != 0) {
      // E.g. 0xFFFFFFF0 + 0x20 = 0x100000010 is refused here as inconsistent, before the read
      // could report it as a read error.
      if (certAddress + certSize > 0xFFFFFFFFULL) return Inconsistent(context);
      status = ReadLastByte(context, certAddress + certSize);
      if (EfiError(status)) return status;
    }
  }

  context->ImageType = pe::Le16(opt + pe::kSubsystem);
  context->ImageSize = sizeOfImage;
  context->SectionAlignment = pe::Le32(opt + pe::kSectionAlignment);
  context->SizeOfHeaders = sizeOfHeaders;

  facts->ImageBase = plus ? pe::Le64(opt + pe::kPe32PlusImageBase) : pe::Le32(opt + pe::kPe32ImageBase);
  facts->Characteristics = pe::Le16(hdr + pe::kCharacteristics);
  facts->SectionTableOffset = table;
  facts->NumberOfSections = static_cast<UINT32>(sectionCount);
  // Zero makes the TE subtractions in CheckSections and in the CodeView walk change nothing for
  // PE.
  facts->TeAdjust = 0;
  // With six or fewer directories, HasDebugDirectory stays false from the zeroing, and the bytes
  // where a seventh would sit are not read as one.
  if (directoryCount > pe::kDirectoryDebug) {
    const UINT8* debug = directories + pe::kDirectoryDebug * pe::kDataDirectorySize;
    facts->HasDebugDirectory = true;
    facts->DebugAddress = pe::Le32(debug);
    facts->DebugSize = pe::Le32(debug + 4);
  }
  return EFI_SUCCESS;
}

// Each section with raw data lies after the headers, in both the file and the image, and
// wholly inside the file.
EFI_STATUS CheckSections(ImageContext* context, const ImageHeaderFacts& facts) {
  // Signed so it can be compared with the TE-adjusted values below, which can be negative.
  const INT64 headers = static_cast<INT64>(context->SizeOfHeaders);
  for (UINT32 i = 0; i < facts.NumberOfSections; ++i) {
    UINT8 section[pe::kSectionHeaderSize];
    EFI_STATUS status = ImageReadExact(
        context, facts.SectionTableOffset + static_cast<UINT64>(i) * pe::kSectionHeaderSize, sizeof(section), section);
    if (EfiError(status)) return status;
    const UINT64 rawSize = pe::Le32(section + pe::kSectionSizeOfRawData);
    // A section without raw data also skips the address check.
    if (rawSize == 0) continue;
    // For TE the stored values are those of the unstripped file; signed 64-bit values
    // keep an address inside the stripped part below the headers instead of wrapping.
    const INT64 address = static_cast<INT64>(pe::Le32(section + pe::kSectionVirtualAddress)) - facts.TeAdjust;
    const INT64 pointer = static_cast<INT64>(pe::Le32(section + pe::kSectionPointerToRawData)) - facts.TeAdjust;
    // For TE, SizeOfHeaders is BaseOfCode - TeAdjust, so this asks whether the address is at least
    // BaseOfCode in unstripped terms; address 0x100 with TeAdjust 0x160 gives -0x60 and is
    // refused.
    if (address < headers || pointer < headers) return Inconsistent(context);
    const UINT64 end = static_cast<UINT64>(pointer) + rawSize;
    // E.g. pointer 0xFFFFFF00 with size 0x200 ends at 0x100000100 and is refused here rather than
    // by the reader.
    if (end > 0xFFFFFFFFULL) return Inconsistent(context);
    status = ReadLastByte(context, end);
    if (EfiError(status)) return status;
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS CheckImageHeadersCollect(ImageContext* context, ImageHeaderFacts* facts) {
  if (context == nullptr || context->ReadFile == nullptr || facts == nullptr) return EFI_INVALID_PARAMETER;
  // Zeroed so that fields a path leaves alone read as zero, such as the relocation fields and
  // HasDebugDirectory for PE.
  MemZero(facts, sizeof(*facts));

  UINT8 dos[pe::kDosHeaderSize];
  // Read even without MZ, so any file shorter than a DOS header fails here with a read error.
  EFI_STATUS status = ImageReadExact(context, 0, sizeof(dos), dos);
  if (EfiError(status)) return status;
  context->PeHeaderOffset = pe::Le16(dos) == pe::kDosSignature ? pe::Le32(dos + pe::kDosLfanew) : 0;

  UINT8 hdr[pe::kHeaderReadSize];
  // The same fixed-size block is read for either format; an e_lfanew past the end of the file
  // fails here.
  status = ImageReadExact(context, context->PeHeaderOffset, sizeof(hdr), hdr);
  if (EfiError(status)) return status;

  if (pe::Le16(hdr) == pe::kTeSignature) {
    status = CheckTeHeader(context, hdr, facts);
  } else if (pe::Le32(hdr) != pe::kPeSignature) {
    context->ImageError = kImageErrorNotPeOrTe;
    return EFI_UNSUPPORTED;
  } else {
    status = CheckPeHeader(context, hdr, facts);
  }
  if (EfiError(status)) return status;

  // Tested only after the format checks, so a malformed image reports its format error first; this
  // refusal sets no ImageError.
  if (!MachineSupported(context->Machine)) return EFI_UNSUPPORTED;
  // Runs last because it needs SizeOfHeaders, SectionTableOffset and TeAdjust from the header
  // check.
  return CheckSections(context, *facts);
}

EFI_STATUS CheckImageHeaders(ImageContext* context) {
  ImageHeaderFacts facts;
  return CheckImageHeadersCollect(context, &facts);
}
