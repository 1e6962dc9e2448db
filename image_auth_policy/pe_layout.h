// Field offsets of the PE/COFF and TE headers that the image checks and the Authenticode
// digest read, and little-endian loads from byte buffers. Layouts: Microsoft PE/COFF
// specification ("MS-DOS Stub", "COFF File Header", "Optional Header", "Section Table",
// "Debug Directory") and the PI specification, volume 1 (EFI_TE_IMAGE_HEADER). Offsets are
// written out rather than taken from packed structs so no padding rule is relied on.
#pragma once

#include "support/uefi/base.h"

namespace pe {

inline UINT16 Le16(const UINT8* p) { return static_cast<UINT16>(p[0] | (p[1] << 8)); }
inline UINT32 Le32(const UINT8* p) {
  return static_cast<UINT32>(p[0]) | (static_cast<UINT32>(p[1]) << 8) | (static_cast<UINT32>(p[2]) << 16) |
         (static_cast<UINT32>(p[3]) << 24);
}
inline UINT64 Le64(const UINT8* p) { return static_cast<UINT64>(Le32(p)) | (static_cast<UINT64>(Le32(p + 4)) << 32); }

// MS-DOS header: "MZ" and, at 0x3C, the file offset of the PE signature.
inline constexpr UINT32 kDosHeaderSize = 64;
inline constexpr UINT16 kDosSignature = 0x5A4D;
inline constexpr UINT32 kDosLfanew = 0x3C;

// "PE\0\0", then the COFF file header; offsets from the signature.
inline constexpr UINT32 kPeSignature = 0x00004550;
inline constexpr UINT32 kMachine = 4;
inline constexpr UINT32 kNumberOfSections = 6;
inline constexpr UINT32 kSizeOfOptionalHeader = 20;
inline constexpr UINT32 kCharacteristics = 22;
inline constexpr UINT32 kOptionalHeader = 24;
inline constexpr UINT16 kRelocsStripped = 0x0001;  // IMAGE_FILE_RELOCS_STRIPPED

// What CheckImageHeaders reads from the signature on: the file header and the largest
// optional header (PE32+ with 16 data directories).
inline constexpr UINT32 kHeaderReadSize = 264;

// Optional header; offsets from its start.
inline constexpr UINT16 kMagicPe32 = 0x10B;
inline constexpr UINT16 kMagicPe32Plus = 0x20B;
inline constexpr UINT32 kMagic = 0;
inline constexpr UINT32 kPe32ImageBase = 28;      // 32 bits
inline constexpr UINT32 kPe32PlusImageBase = 24;  // 64 bits
inline constexpr UINT32 kSectionAlignment = 32;
inline constexpr UINT32 kSizeOfImage = 56;
inline constexpr UINT32 kSizeOfHeaders = 60;
inline constexpr UINT32 kCheckSum = 64;
inline constexpr UINT32 kSubsystem = 68;
inline constexpr UINT32 kPe32NumberOfRvaAndSizes = 92;
inline constexpr UINT32 kPe32PlusNumberOfRvaAndSizes = 108;
inline constexpr UINT32 kPe32DataDirectories = 96;  // also the PE32 header size without directories
inline constexpr UINT32 kPe32PlusDataDirectories = 112;

// Data directories: {VirtualAddress, Size}, 8 bytes each, at most 16.
inline constexpr UINT32 kDataDirectorySize = 8;
inline constexpr UINT32 kMaxDataDirectories = 16;
inline constexpr UINT32 kDirectoryCertificate = 4;  // VirtualAddress is a file offset
inline constexpr UINT32 kDirectoryDebug = 6;

// Machine types this firmware accepts.
inline constexpr UINT16 kMachineX64 = 0x8664;
inline constexpr UINT16 kMachineEbc = 0x0EBC;
inline constexpr UINT16 kMachineIa32 = 0x014C;
inline constexpr UINT16 kMachineAarch64 = 0xAA64;
// Itanium images carry the PE32 magic with a 64-bit optional header.
inline constexpr UINT16 kMachineIa64 = 0x0200;

// Section header.
inline constexpr UINT32 kSectionHeaderSize = 40;
inline constexpr UINT32 kSectionVirtualSize = 8;
inline constexpr UINT32 kSectionVirtualAddress = 12;
inline constexpr UINT32 kSectionSizeOfRawData = 16;
inline constexpr UINT32 kSectionPointerToRawData = 20;

// TE header ("VZ"): the PE headers replaced by 40 bytes; StrippedSize tells how many bytes
// of the original file were removed, so file offsets are original offsets minus
// (StrippedSize - 40). The section table follows the TE header.
inline constexpr UINT16 kTeSignature = 0x5A56;
inline constexpr UINT32 kTeHeaderSize = 40;
inline constexpr UINT32 kTeMachine = 2;
inline constexpr UINT32 kTeNumberOfSections = 4;  // 8 bits
inline constexpr UINT32 kTeSubsystem = 5;         // 8 bits
inline constexpr UINT32 kTeStrippedSize = 6;      // 16 bits
inline constexpr UINT32 kTeBaseOfCode = 12;
inline constexpr UINT32 kTeImageBase = 16;  // 64 bits
inline constexpr UINT32 kTeRelocationDirectory = 24;
inline constexpr UINT32 kTeDebugDirectory = 32;

// Debug directory entry (IMAGE_DEBUG_DIRECTORY).
inline constexpr UINT32 kDebugEntrySize = 28;
inline constexpr UINT32 kDebugEntryType = 12;
inline constexpr UINT32 kDebugTypeCodeView = 2;

}  // namespace pe
