// EFI_PCI_HOT_PLUG_INIT_PROTOCOL (PI specification, volume 5): the platform's answer to
// the PCI bus driver about root hot-plug controllers and the resources to hold back
// below each hot-plug bridge.
#pragma once

#include "support/uefi/device_path.h"
#include "support/uefi/guid.h"
#include "support/uefi/status.h"

inline constexpr EFI_GUID kPciHotPlugInitProtocolGuid = "AA0E8BC1-DABC-46B0-A844-37B8169B2BEA"_guid;

struct EFI_HPC_LOCATION {
  EFI_DEVICE_PATH_PROTOCOL* HpcDevicePath;
  EFI_DEVICE_PATH_PROTOCOL* HpbDevicePath;
};
static_assert(sizeof(EFI_HPC_LOCATION) == 16);

using EFI_HPC_STATE = UINT16;
inline constexpr EFI_HPC_STATE EFI_HPC_STATE_INITIALIZED = 0x01;
inline constexpr EFI_HPC_STATE EFI_HPC_STATE_ENABLED = 0x02;

enum EFI_HPC_PADDING_ATTRIBUTES : UINT32 { EfiPaddingPciBus = 0, EfiPaddingPciRootBridge = 1 };

struct EFI_PCI_HOT_PLUG_INIT_PROTOCOL;

using EFI_GET_ROOT_HPC_LIST = EFI_STATUS(EFIAPI*)(EFI_PCI_HOT_PLUG_INIT_PROTOCOL* This, UINTN* HpcCount,
                                                  EFI_HPC_LOCATION** HpcList);
using EFI_INITIALIZE_ROOT_HPC = EFI_STATUS(EFIAPI*)(EFI_PCI_HOT_PLUG_INIT_PROTOCOL* This,
                                                    EFI_DEVICE_PATH_PROTOCOL* HpcDevicePath, UINT64 HpcPciAddress,
                                                    EFI_EVENT Event, EFI_HPC_STATE* HpcState);
using EFI_GET_HOT_PLUG_PADDING = EFI_STATUS(EFIAPI*)(EFI_PCI_HOT_PLUG_INIT_PROTOCOL* This,
                                                     EFI_DEVICE_PATH_PROTOCOL* HpcDevicePath, UINT64 HpcPciAddress,
                                                     EFI_HPC_STATE* HpcState, VOID** Padding,
                                                     EFI_HPC_PADDING_ATTRIBUTES* Attributes);

struct EFI_PCI_HOT_PLUG_INIT_PROTOCOL {
  EFI_GET_ROOT_HPC_LIST GetRootHpcList;
  EFI_INITIALIZE_ROOT_HPC InitializeRootHpc;
  EFI_GET_HOT_PLUG_PADDING GetResourcePadding;
};
static_assert(sizeof(EFI_PCI_HOT_PLUG_INIT_PROTOCOL) == 24);

// ACPI QWORD address-space descriptor (ACPI specification, 6.4.3.5.1) and the end tag,
// the form in which GetResourcePadding describes the padding.
inline constexpr UINT8 kAcpiQwordDescriptorTag = 0x8A;
inline constexpr UINT16 kAcpiQwordDescriptorLength = 43;  // bytes after tag and length
inline constexpr UINTN kAcpiQwordDescriptorSize = 46;
inline constexpr UINT8 kAcpiEndTag = 0x79;
inline constexpr UINT8 kAcpiResourceMemory = 0;
inline constexpr UINT8 kAcpiResourceIo = 1;
inline constexpr UINT8 kAcpiResourceBus = 2;
inline constexpr UINT8 kAcpiMemoryPrefetchable = 6;  // type-specific flags: cacheable and prefetchable

// Field offsets within one QWORD descriptor.
inline constexpr UINTN kQwordTagOffset = 0;
inline constexpr UINTN kQwordLengthOffset = 1;
inline constexpr UINTN kQwordResourceTypeOffset = 3;
inline constexpr UINTN kQwordGeneralFlagsOffset = 4;
inline constexpr UINTN kQwordTypeFlagsOffset = 5;
inline constexpr UINTN kQwordGranularityOffset = 6;
inline constexpr UINTN kQwordRangeMinimumOffset = 14;
inline constexpr UINTN kQwordRangeMaximumOffset = 22;
inline constexpr UINTN kQwordTranslationOffset = 30;
inline constexpr UINTN kQwordLengthFieldOffset = 38;
static_assert(kQwordLengthFieldOffset + 8 == kAcpiQwordDescriptorSize);
