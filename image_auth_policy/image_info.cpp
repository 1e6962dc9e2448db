// Image information: the checked header values plus the link address, the relocation
// state and the CodeView entry of the debug directory.
#include "image_auth_policy/image_info.h"
#include "image_auth_policy/image_headers.h"
#include "image_auth_policy/pe_layout.h"

namespace {

// Walks the debug directory: finds the section holding it, then reads its entries from
// the matching file offset until the CodeView entry or the end of the directory.
EFI_STATUS FindCodeViewEntry(ImageContext* context, const ImageHeaderFacts& facts) {
  const UINT64 rva = facts.DebugAddress;
  for (UINT32 i = 0; i < facts.NumberOfSections; ++i) {
    UINT8 section[pe::kSectionHeaderSize];
    EFI_STATUS status = ImageReadExact(
        context, facts.SectionTableOffset + static_cast<UINT64>(i) * pe::kSectionHeaderSize, sizeof(section), section);
    if (EfiError(status)) return status;
    const UINT64 start = pe::Le32(section + pe::kSectionVirtualAddress);
    const UINT64 end = start + pe::Le32(section + pe::kSectionVirtualSize);
    if (rva < start || rva >= end) continue;

    // Section addresses and the directory address are both those of the unstripped
    // image; only the file offset moves for TE. A negative or huge offset fails in the
    // reader.
    const UINT64 fileOffset = rva - start + pe::Le32(section + pe::kSectionPointerToRawData) - facts.TeAdjust;
    for (UINT64 used = 0; used < facts.DebugSize; used += pe::kDebugEntrySize) {
      UINT8 entry[pe::kDebugEntrySize];
      status = ImageReadExact(context, fileOffset + used, sizeof(entry), entry);
      if (EfiError(status)) return status;
      if (pe::Le32(entry + pe::kDebugEntryType) == pe::kDebugTypeCodeView) {
        context->CodeViewEntryOffset = static_cast<UINT32>(fileOffset + used);
        return EFI_SUCCESS;
      }
    }
    return EFI_SUCCESS;
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS ReadImageInfo(ImageContext* context) {
  if (context == nullptr) return EFI_INVALID_PARAMETER;
  context->ImageError = kImageErrorNone;
  context->CodeViewEntryOffset = 0;
  ImageHeaderFacts facts;
  EFI_STATUS status = CheckImageHeadersCollect(context, &facts);
  if (EfiError(status)) return status;

  if (context->IsTeImage) {
    context->ImageAddress = facts.ImageBase + facts.TeAdjust;
    context->RelocationsStripped = facts.RelocationAddress == 0 && facts.RelocationSize == 0;
  } else {
    context->ImageAddress = facts.ImageBase;
    context->RelocationsStripped = (facts.Characteristics & pe::kRelocsStripped) != 0;
  }

  if (!facts.HasDebugDirectory || facts.DebugSize == 0) return EFI_SUCCESS;
  return FindCodeViewEntry(context, facts);
}
