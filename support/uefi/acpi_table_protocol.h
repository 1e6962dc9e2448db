// The two protocols of an ACPI table store (PI specification volume 5, chapter 9 for
// EFI_ACPI_SDT_PROTOCOL; UEFI specification 2.10, section 20.2 for
// EFI_ACPI_TABLE_PROTOCOL). Field order is the ABI.
#pragma once

#include "support/uefi/base.h"
#include "support/uefi/status.h"

// The 36-byte description header every installed table starts with (ACPI section 5.2.6).
struct EFI_ACPI_SDT_HEADER {
  // The four ASCII characters of the table's name, packed little-endian, so the first character is
  // the low byte.
  UINT32 Signature;
  // Byte count of the whole table with this header included, so no real table is smaller than 36.
  UINT32 Length;
  UINT8 Revision;
  // Set so that all Length bytes of the table sum to zero modulo 256; any change to the table's
  // bytes requires recomputing it.
  UINT8 Checksum;
  CHAR8 OemId[6];
  CHAR8 OemTableId[8];
  UINT32 OemRevision;
  UINT32 CreatorId;
  UINT32 CreatorRevision;
};
// Each field is naturally aligned in this order, so there is no padding and the struct can lie
// directly over table memory.
static_assert(sizeof(EFI_ACPI_SDT_HEADER) == 36);

// Which root-table generations a table belongs to.
using EFI_ACPI_TABLE_VERSION = UINT32;
// Each generation is its own bit, so a table can carry several at once by OR-ing them; NONE is bit
// 0, not the value zero, so it is tested as a bit.
inline constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_NONE = 1u << 0;
inline constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_1_0B = 1u << 1;
inline constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_2_0 = 1u << 2;
inline constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_3_0 = 1u << 3;
inline constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_4_0 = 1u << 4;
inline constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_5_0 = 1u << 5;

// Kinds of data an AML option holds.
using EFI_ACPI_DATA_TYPE = UINT32;
inline constexpr EFI_ACPI_DATA_TYPE EFI_ACPI_DATA_TYPE_NONE = 0;
inline constexpr EFI_ACPI_DATA_TYPE EFI_ACPI_DATA_TYPE_OPCODE = 1;
inline constexpr EFI_ACPI_DATA_TYPE EFI_ACPI_DATA_TYPE_NAME_STRING = 2;
inline constexpr EFI_ACPI_DATA_TYPE EFI_ACPI_DATA_TYPE_OP = 3;
inline constexpr EFI_ACPI_DATA_TYPE EFI_ACPI_DATA_TYPE_UINT = 4;
inline constexpr EFI_ACPI_DATA_TYPE EFI_ACPI_DATA_TYPE_STRING = 5;
inline constexpr EFI_ACPI_DATA_TYPE EFI_ACPI_DATA_TYPE_CHILD = 6;

// Opaque to callers.
using EFI_ACPI_HANDLE = VOID*;

// InstallAcpiTable hands back a key through TableKey; UninstallAcpiTable names the table by that
// key, not by its buffer.
struct EFI_ACPI_TABLE_PROTOCOL {
  EFI_STATUS(EFIAPI* InstallAcpiTable)
  (EFI_ACPI_TABLE_PROTOCOL* This, const VOID* AcpiTableBuffer, UINTN AcpiTableBufferSize, UINTN* TableKey);
  EFI_STATUS(EFIAPI* UninstallAcpiTable)(EFI_ACPI_TABLE_PROTOCOL* This, UINTN TableKey);
};
static_assert(sizeof(EFI_ACPI_TABLE_PROTOCOL) == 16);

using EFI_ACPI_NOTIFICATION_FN = EFI_STATUS(EFIAPI*)(EFI_ACPI_SDT_HEADER* Table, EFI_ACPI_TABLE_VERSION Version,
                                                     UINTN TableKey);

// None of these functions takes a This pointer, unlike the table protocol above; AcpiVersion holds
// the version bits the store works with.
struct EFI_ACPI_SDT_PROTOCOL {
  EFI_ACPI_TABLE_VERSION AcpiVersion;
  EFI_STATUS(EFIAPI* GetAcpiTable)
  (UINTN Index, EFI_ACPI_SDT_HEADER** Table, EFI_ACPI_TABLE_VERSION* Version, UINTN* TableKey);
  EFI_STATUS(EFIAPI* RegisterNotify)(BOOLEAN Register, EFI_ACPI_NOTIFICATION_FN Notification);
  EFI_STATUS(EFIAPI* Open)(VOID* Buffer, EFI_ACPI_HANDLE* Handle);
  EFI_STATUS(EFIAPI* OpenSdt)(UINTN TableKey, EFI_ACPI_HANDLE* Handle);
  EFI_STATUS(EFIAPI* Close)(EFI_ACPI_HANDLE Handle);
  EFI_STATUS(EFIAPI* GetChild)(EFI_ACPI_HANDLE ParentHandle, EFI_ACPI_HANDLE* Handle);
  EFI_STATUS(EFIAPI* GetOption)
  (EFI_ACPI_HANDLE Handle, UINTN Index, EFI_ACPI_DATA_TYPE* DataType, const VOID** Data, UINTN* DataSize);
  EFI_STATUS(EFIAPI* SetOption)(EFI_ACPI_HANDLE Handle, UINTN Index, const VOID* Data, UINTN DataSize);
  EFI_STATUS(EFIAPI* FindPath)(EFI_ACPI_HANDLE HandleIn, VOID* AcpiPath, EFI_ACPI_HANDLE* HandleOut);
};
// The 4-byte AcpiVersion is followed by 4 bytes of padding because the function pointers need
// 8-byte alignment, which puts GetAcpiTable at 8.
static_assert(offsetof(EFI_ACPI_SDT_PROTOCOL, GetAcpiTable) == 8);
// FindPath is the ninth pointer: 8 + 8 × 8 = 72, and its 8 bytes end the struct at 80.
static_assert(offsetof(EFI_ACPI_SDT_PROTOCOL, FindPath) == 8 + 8 * 8);
static_assert(sizeof(EFI_ACPI_SDT_PROTOCOL) == 80);
