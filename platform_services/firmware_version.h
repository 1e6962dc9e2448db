// The firmware version record: one OEM SMBIOS structure, type 221, listing the versions
// of components the standard types do not cover. Readers fill entries as their
// components appear; the builder publishes the record once, at the boot-phase signal.
#pragma once

#include "support/uefi/smbios.h"
#include "support/uefi/uefi.h"

inline constexpr UINT8 kFirmwareVersionRecordType = 221;
inline constexpr UINTN kFirmwareVersionBaseCount = 11;
inline constexpr UINTN kFirmwareVersionFullCount = 14;
inline constexpr UINTN kFirmwareVersionEntrySize = 7;
inline constexpr UINTN kFirmwareVersionHeaderSize = 5;

// Entry indexes (0-based) of the components.
enum FirmwareVersionEntryIndex : UINTN {
  kLanPhyEntry = 0,
  kUndiEntry = 6,
  kEcEntry = 7,
  kGopEntry = 8,
  kPlatformEntry = 10,
  kRstEntry = 11,
  kPd0Entry = 12,
  kPd1Entry = 13,
};

struct ComponentVersion {
  UINT8 major, minor, revision;
  UINT16 build;
};
inline constexpr ComponentVersion kUnknownVersion = {0xFF, 0xFF, 0xFF, 0xFFFF};

// The versions learned so far, every one unknown at load (FirmwareVersionsReset).
extern ComponentVersion gFirmwareVersions[kFirmwareVersionFullCount];
void FirmwareVersionsReset();

// The record adder: the 5-byte header (type, length, handle 0, count), `count` entries
// and their 2 x count string pointers (name, version; null for none). Numbers the
// present strings from 1, appends them and adds the structure with the handle request
// 0xFFFE. Returns Add's status, or EFI_OUT_OF_RESOURCES.
EFI_STATUS FirmwareVersionRecordAdd(UINTN count, const ComponentVersion* versions, const CHAR8* const* strings,
                                    EFI_SMBIOS_PROTOCOL* smbios);

// The name and version strings of the 14 components, in entry order.
extern const CHAR8* const kFirmwareVersionStrings[2 * kFirmwareVersionFullCount];

// Port-controller version from a configuration value in the format selected by value
// 296 (1: 4/4/8/16 bits, 2 or 3: 8/8/8/8 bits); other formats and the value 0 leave
// the entry as it is.
void PortControllerVersionDecode(UINT32 value, UINT8 format, ComponentVersion* version);

// Handlers (TPL_CALLBACK): the record builder on the boot-phase signal, the network boot
// driver's version on the PXE base code protocol, the graphics driver's version on the
// graphics-version protocol.
VOID EFIAPI FirmwareVersionRecordBuild(EFI_EVENT event, VOID* context);
VOID EFIAPI NetworkDriverVersionRead(EFI_EVENT event, VOID* context);
VOID EFIAPI GraphicsVersionRead(EFI_EVENT event, VOID* context);

// Registers the three handlers, each signalled once right away.
void FirmwareVersionHandlersRegister();
