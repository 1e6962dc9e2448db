// PE/COFF (PE32, PE32+) and TE header checks and the image information the
// authorization and measurement code needs. Every byte of the image is read through the
// context's reader, so nothing outside the file buffer is touched.
#pragma once

#include "support/uefi/uefi.h"

// An image held in memory: the file bytes and their count. Owned by the caller, who
// keeps it alive while a context or a digest refers to it.
struct ImageBuffer {
  const UINT8* Base;
  UINT64 Size;
};

// Reads ReadSize bytes at FileOffset of the file behind Handle into Buffer. On return
// ReadSize holds the number of bytes read; fewer than asked is a short read.
using ImageReadFunction = EFI_STATUS (*)(VOID* Handle, UINTN FileOffset, UINTN* ReadSize, VOID* Buffer);

// The reader over an ImageBuffer (Handle points to it). Fails with INVALID_PARAMETER on a
// null argument, when FileOffset + ReadSize does not fit in 32 bits, when FileOffset is at
// or past the end of the file, or when the range ends past it; otherwise copies the bytes.
EFI_STATUS BoundedImageRead(VOID* Handle, UINTN FileOffset, UINTN* ReadSize, VOID* Buffer);

// ImageError values.
inline constexpr UINT32 kImageErrorNone = 0;
inline constexpr UINT32 kImageErrorRead = 1;           // a read failed or came back short
inline constexpr UINT32 kImageErrorNotPeOrTe = 3;      // neither a PE nor a TE image
inline constexpr UINT32 kImageErrorInconsistent = 11;  // header fields contradict each other or the file

// Zeroed by the caller, who then sets ReadFile and Handle.
struct ImageContext {
  UINT64 ImageAddress;  // link-time base (TE: ImageBase + StrippedSize - 40)
  UINT64 ImageSize;     // SizeOfImage (TE: 0)
  ImageReadFunction ReadFile;
  VOID* Handle;                // passed to ReadFile; for BoundedImageRead an ImageBuffer*
  UINT32 SectionAlignment;     // TE: 0
  UINT32 PeHeaderOffset;       // e_lfanew when the file starts with "MZ", else 0
  UINT64 SizeOfHeaders;        // TE: BaseOfCode - StrippedSize + 40
  UINT32 ImageError;           // kImageError* of the last failure
  UINT16 Machine;              // IMAGE_FILE_MACHINE_*
  UINT16 ImageType;            // Subsystem
  bool RelocationsStripped;    // PE: IMAGE_FILE_RELOCS_STRIPPED; TE: empty relocation directory
  bool IsTeImage;              // the header at PeHeaderOffset is a TE header
  UINT32 CodeViewEntryOffset;  // file offset of the CodeView debug entry, 0 when there is none
};

// Checks the headers and fills PeHeaderOffset, IsTeImage, Machine, ImageType,
// SizeOfHeaders, ImageSize and SectionAlignment. Format errors give UNSUPPORTED with
// ImageError set, a machine other than x64, IA32, EBC or AArch64 gives UNSUPPORTED with
// no ImageError, and a failed read gives the reader's status with ImageError 1.
EFI_STATUS CheckImageHeaders(ImageContext* context);

// Clears ImageError, runs the checks, then sets ImageAddress and RelocationsStripped and
// looks for the CodeView entry of the debug directory.
EFI_STATUS ReadImageInfo(ImageContext* context);
