// The protocols that tell where an image comes from (UEFI specification: EFI_BLOCK_IO,
// EFI_BLOCK_IO2, EFI_PCI_IO, EFI_LOAD_FILE; PI specification: EFI_FIRMWARE_VOLUME2). Only
// the members this firmware reads are laid out; the rest are opaque slots.
#pragma once

#include "support/uefi/guid.h"
#include "support/uefi/status.h"

inline constexpr EFI_GUID kFirmwareVolume2ProtocolGuid = "220E73B6-6BDB-4413-8405-B974B108619A"_guid;
inline constexpr EFI_GUID kPciIoProtocolGuid = "4CF5B200-68B8-4CA5-9EEC-B23E3F50029A"_guid;
inline constexpr EFI_GUID kBlockIoProtocolGuid = "964E5B21-6459-11D2-8E39-00A0C969723B"_guid;
inline constexpr EFI_GUID kBlockIo2ProtocolGuid = "A77B2472-E282-4E9F-A245-C2C0E27BBCC1"_guid;
inline constexpr EFI_GUID kLoadFileProtocolGuid = "56EC3091-954C-11D2-8E3F-00A0C969723B"_guid;

// EFI_BLOCK_IO_MEDIA, shared by both block protocols.
struct EFI_BLOCK_IO_MEDIA {
  UINT32 MediaId;
  BOOLEAN RemovableMedia;
  BOOLEAN MediaPresent;
  BOOLEAN LogicalPartition;
  BOOLEAN ReadOnly;
  BOOLEAN WriteCaching;
  UINT32 BlockSize;
  UINT32 IoAlign;
  UINT64 LastBlock;
};
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, RemovableMedia) == 4);
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, BlockSize) == 12);
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, LastBlock) == 24);

struct EFI_BLOCK_IO_PROTOCOL {
  UINT64 Revision;
  EFI_BLOCK_IO_MEDIA* Media;
  VOID* Reset;
  VOID* ReadBlocks;
  VOID* WriteBlocks;
  VOID* FlushBlocks;
};
static_assert(offsetof(EFI_BLOCK_IO_PROTOCOL, Media) == 8);

struct EFI_BLOCK_IO2_PROTOCOL {
  EFI_BLOCK_IO_MEDIA* Media;
  VOID* Reset;
  VOID* ReadBlocksEx;
  VOID* WriteBlocksEx;
  VOID* FlushBlocksEx;
};
static_assert(offsetof(EFI_BLOCK_IO2_PROTOCOL, Media) == 0);

// EFI_PCI_IO_PROTOCOL: Attributes is the sixteenth pointer-sized member.
enum EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION : UINT32 {
  EfiPciIoAttributeOperationGet = 0,
  EfiPciIoAttributeOperationSet = 1,
  EfiPciIoAttributeOperationEnable = 2,
  EfiPciIoAttributeOperationDisable = 3,
  EfiPciIoAttributeOperationSupported = 4,
};
inline constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM = 0x4000;

struct EFI_PCI_IO_PROTOCOL;
using EFI_PCI_IO_PROTOCOL_ATTRIBUTES = EFI_STATUS(EFIAPI*)(EFI_PCI_IO_PROTOCOL* This,
                                                           EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation,
                                                           UINT64 Attributes, UINT64* Result);
struct EFI_PCI_IO_PROTOCOL {
  VOID* Before[15];  // PollMem, PollIo, Mem, Io, Pci (read and write each), CopyMem, Map, Unmap,
                     // AllocateBuffer, FreeBuffer, Flush, GetLocation
  EFI_PCI_IO_PROTOCOL_ATTRIBUTES Attributes;
  VOID* GetBarAttributes;
  VOID* SetBarAttributes;
  UINT64 RomSize;
  VOID* RomImage;
};
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Attributes) == 15 * 8);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, RomImage) == 19 * 8);

// EFI_LOAD_FILE_PROTOCOL: only its presence on a path is consulted here.
struct EFI_LOAD_FILE_PROTOCOL {
  VOID* LoadFile;
};
