// EFI_SMBIOS_PROTOCOL (PI specification volume 5, chapter 6) and the SMBIOS structure
// header (DMTF DSP0134, section 6.1.2).
#pragma once

#include "support/uefi/tables.h"

using EFI_SMBIOS_HANDLE = UINT16;
using EFI_SMBIOS_TYPE = UINT8;

// Asks Add to assign a free handle; also the start and end marker of GetNext.
inline constexpr EFI_SMBIOS_HANDLE SMBIOS_HANDLE_PI_RESERVED = 0xFFFE;

struct EFI_SMBIOS_TABLE_HEADER {
  UINT8 Type;
  UINT8 Length;  // of the formatted area; the strings follow it
  UINT16 Handle;
};
static_assert(sizeof(EFI_SMBIOS_TABLE_HEADER) == 4);

struct EFI_SMBIOS_PROTOCOL {
  EFI_STATUS(EFIAPI* Add)
  (const EFI_SMBIOS_PROTOCOL* This, EFI_HANDLE ProducerHandle, EFI_SMBIOS_HANDLE* SmbiosHandle,
   EFI_SMBIOS_TABLE_HEADER* Record);
  EFI_STATUS(EFIAPI* UpdateString)
  (const EFI_SMBIOS_PROTOCOL* This, EFI_SMBIOS_HANDLE* SmbiosHandle, UINTN* StringNumber, CHAR8* String);
  EFI_STATUS(EFIAPI* Remove)(const EFI_SMBIOS_PROTOCOL* This, EFI_SMBIOS_HANDLE SmbiosHandle);
  EFI_STATUS(EFIAPI* GetNext)
  (const EFI_SMBIOS_PROTOCOL* This, EFI_SMBIOS_HANDLE* SmbiosHandle, EFI_SMBIOS_TYPE* Type,
   EFI_SMBIOS_TABLE_HEADER** Record, EFI_HANDLE* ProducerHandle);
  UINT8 MajorVersion;
  UINT8 MinorVersion;
};
static_assert(offsetof(EFI_SMBIOS_PROTOCOL, GetNext) == 24);
static_assert(offsetof(EFI_SMBIOS_PROTOCOL, MajorVersion) == 32);
static_assert(offsetof(EFI_SMBIOS_PROTOCOL, MinorVersion) == 33);

inline constexpr EFI_GUID kSmbiosProtocolGuid = "03583FF6-CB36-4940-947E-B9B39F4AFAF7"_guid;
