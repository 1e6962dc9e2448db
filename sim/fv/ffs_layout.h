// Byte layouts of a firmware volume and the firmware file system inside it: the volume
// header with its block map, file headers and section headers. Offsets are explicit
// because every structure is read from and written to raw bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/uefi/guid.h"

namespace sim::fv {

// Volume header.
inline constexpr std::size_t kFvZeroVector = 0;        // 16 bytes
inline constexpr std::size_t kFvFileSystemGuid = 16;   // EFI_GUID
inline constexpr std::size_t kFvLength = 32;           // UINT64
inline constexpr std::size_t kFvSignature = 40;        // UINT32 "_FVH"
inline constexpr std::size_t kFvAttributes = 44;       // UINT32
inline constexpr std::size_t kFvHeaderLength = 48;     // UINT16
inline constexpr std::size_t kFvChecksum = 50;         // UINT16
inline constexpr std::size_t kFvExtHeaderOffset = 52;  // UINT16
inline constexpr std::size_t kFvReserved = 54;         // UINT8
inline constexpr std::size_t kFvRevision = 55;         // UINT8
inline constexpr std::size_t kFvBlockMap = 56;         // {UINT32 NumBlocks, UINT32 Length}..., {0, 0}
inline constexpr std::size_t kFvBlockMapEntrySize = 8;
static_assert(kFvBlockMap == kFvRevision + 1);
static_assert(kFvLength + 8 == kFvSignature && kFvChecksum + 2 == kFvExtHeaderOffset);

inline constexpr std::uint32_t kFvSignatureValue = 0x4856465F;  // "_FVH"
inline constexpr std::uint8_t kFvRevisionValue = 2;
// Extended header: FvName GUID then UINT32 ExtHeaderSize.
inline constexpr std::size_t kFvExtHeaderSizeField = 16;
inline constexpr std::size_t kFvExtHeaderMinSize = 20;

// Volume attributes.
inline constexpr std::uint32_t kFvbReadEnabledCap = 0x00000002;
inline constexpr std::uint32_t kFvbReadStatus = 0x00000004;
inline constexpr std::uint32_t kFvbStickyWrite = 0x00000200;
inline constexpr std::uint32_t kFvbMemoryMapped = 0x00000400;
inline constexpr std::uint32_t kFvbErasePolarity = 0x00000800;
inline constexpr std::uint32_t kFvbAlignmentMask = 0x001F0000;  // log2 of the volume's alignment
inline constexpr unsigned kFvbAlignmentShift = 16;

// File systems.
inline constexpr EFI_GUID kFfs2Guid = "8C8CE578-8A3D-4F1C-9935-896185C32DD3"_guid;
inline constexpr EFI_GUID kFfs3Guid = "5473C07A-3DCB-4DCA-BD6F-1E9689E7349A"_guid;

// File header.
inline constexpr std::size_t kFfsName = 0;             // EFI_GUID
inline constexpr std::size_t kFfsHeaderChecksum = 16;  // UINT8
inline constexpr std::size_t kFfsFileChecksum = 17;    // UINT8
inline constexpr std::size_t kFfsType = 18;            // UINT8
inline constexpr std::size_t kFfsAttributes = 19;      // UINT8
inline constexpr std::size_t kFfsSize = 20;            // UINT24
inline constexpr std::size_t kFfsState = 23;           // UINT8
inline constexpr std::size_t kFfsHeaderSize = 24;
inline constexpr std::size_t kFfsExtendedSize = 24;  // UINT64, large files (FFS3)
inline constexpr std::size_t kFfsHeader2Size = 32;
static_assert(kFfsState + 1 == kFfsHeaderSize && kFfsExtendedSize + 8 == kFfsHeader2Size);

inline constexpr std::size_t kFfsFileAlignment = 8;  // every file header starts 8-byte aligned
inline constexpr std::uint8_t kFfsFixedChecksum = 0xAA;

inline constexpr std::uint8_t kFfsAttribLargeFile = 0x01;
inline constexpr std::uint8_t kFfsAttribDataAlignment2 = 0x02;
inline constexpr std::uint8_t kFfsAttribFixed = 0x04;
inline constexpr std::uint8_t kFfsAttribDataAlignmentMask = 0x38;
inline constexpr unsigned kFfsAttribDataAlignmentShift = 3;
inline constexpr std::uint8_t kFfsAttribChecksum = 0x40;

// Data alignment in bytes for the three alignment bits, without and with DataAlignment2.
inline constexpr std::uint32_t kFfsDataAlignment[8] = {1, 16, 128, 512, 1024, 4 * 1024, 32 * 1024, 64 * 1024};
inline constexpr std::uint32_t kFfsDataAlignment2[8] = {128 * 1024,      256 * 1024,      512 * 1024,
                                                        1024 * 1024,     2 * 1024 * 1024, 4 * 1024 * 1024,
                                                        8 * 1024 * 1024, 16 * 1024 * 1024};

// File states, as bits set when erase polarity is 0 (stored inverted when it is 1).
inline constexpr std::uint8_t kFileHeaderConstruction = 0x01;
inline constexpr std::uint8_t kFileHeaderValid = 0x02;
inline constexpr std::uint8_t kFileDataValid = 0x04;
inline constexpr std::uint8_t kFileMarkedForUpdate = 0x08;
inline constexpr std::uint8_t kFileDeleted = 0x10;
inline constexpr std::uint8_t kFileHeaderInvalid = 0x20;

// File types.
inline constexpr std::uint8_t kFileTypeRaw = 0x01;
inline constexpr std::uint8_t kFileTypeFreeform = 0x02;
inline constexpr std::uint8_t kFileTypeDriver = 0x07;
inline constexpr std::uint8_t kFileTypeApplication = 0x09;
inline constexpr std::uint8_t kFileTypeMmCoreStandalone = 0x0F;  // last type made of sections
inline constexpr std::uint8_t kFileTypeFfsPad = 0xF0;

// Section header.
inline constexpr std::size_t kSectionSize = 0;  // UINT24
inline constexpr std::size_t kSectionType = 3;  // UINT8
inline constexpr std::size_t kSectionHeaderSize = 4;
inline constexpr std::size_t kSectionExtendedSize = 4;  // UINT32 when the 24-bit size is 0xFFFFFF
inline constexpr std::size_t kSectionHeader2Size = 8;
inline constexpr std::size_t kSectionAlignment = 4;

inline constexpr std::uint8_t kSectionCompression = 0x01;
inline constexpr std::uint8_t kSectionGuidDefined = 0x02;
inline constexpr std::uint8_t kSectionDisposable = 0x03;
inline constexpr std::uint8_t kSectionPe32 = 0x10;
inline constexpr std::uint8_t kSectionPic = 0x11;
inline constexpr std::uint8_t kSectionTe = 0x12;
inline constexpr std::uint8_t kSectionDxeDepex = 0x13;
inline constexpr std::uint8_t kSectionVersion = 0x14;
inline constexpr std::uint8_t kSectionUserInterface = 0x15;
inline constexpr std::uint8_t kSectionCompatibility16 = 0x16;
inline constexpr std::uint8_t kSectionFirmwareVolumeImage = 0x17;
inline constexpr std::uint8_t kSectionFreeformSubtypeGuid = 0x18;
inline constexpr std::uint8_t kSectionRaw = 0x19;
inline constexpr std::uint8_t kSectionPeiDepex = 0x1B;
inline constexpr std::uint8_t kSectionMmDepex = 0x1C;

}  // namespace sim::fv
