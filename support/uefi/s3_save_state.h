// EFI_S3_SAVE_STATE_PROTOCOL and the boot-script opcodes and widths it takes (PI
// specification volume 5, chapter 8, "S3 Resume Boot Script"). Field order is the ABI.
//
// Write and Insert take the opcode's arguments as Microsoft x64 variable arguments:
//   IO_WRITE, MEM_WRITE, PCI_CONFIG_WRITE:            width, UINT64 address, UINTN count, VOID* buffer
//   IO_READ_WRITE, MEM_READ_WRITE, PCI_CONFIG_READ_WRITE: width, UINT64 address, VOID* data, VOID* mask
//   PCI_CONFIG2_WRITE:        width, UINT16 segment, UINT64 address, UINTN count, VOID* buffer
//   PCI_CONFIG2_READ_WRITE:   width, UINT16 segment, UINT64 address, VOID* data, VOID* mask
//   SMBUS_EXECUTE:            UINTN slave address, UINTN command, operation, BOOLEAN PEC, UINTN* length, VOID* buffer
//   STALL:                    UINTN microseconds
//   DISPATCH:                 VOID* entry point
//   DISPATCH_2:               VOID* entry point, VOID* context
//   INFORMATION:              UINT32 length, VOID* information
//   IO_POLL, PCI_CONFIG_POLL: width, UINT64 address, VOID* data, VOID* mask, UINT64 delay
//   MEM_POLL:                 width, UINT64 address, VOID* data, VOID* mask, UINTN delay, UINTN loop times
//   PCI_CONFIG2_POLL:         width, UINT16 segment, UINT64 address, VOID* data, VOID* mask, UINT64 delay
#pragma once

#include "support/uefi/base.h"
#include "support/uefi/status.h"

inline constexpr UINT16 EFI_BOOT_SCRIPT_IO_WRITE_OPCODE = 0x00;
inline constexpr UINT16 EFI_BOOT_SCRIPT_IO_READ_WRITE_OPCODE = 0x01;
inline constexpr UINT16 EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE = 0x02;
inline constexpr UINT16 EFI_BOOT_SCRIPT_MEM_READ_WRITE_OPCODE = 0x03;
inline constexpr UINT16 EFI_BOOT_SCRIPT_PCI_CONFIG_WRITE_OPCODE = 0x04;
inline constexpr UINT16 EFI_BOOT_SCRIPT_PCI_CONFIG_READ_WRITE_OPCODE = 0x05;
inline constexpr UINT16 EFI_BOOT_SCRIPT_SMBUS_EXECUTE_OPCODE = 0x06;
inline constexpr UINT16 EFI_BOOT_SCRIPT_STALL_OPCODE = 0x07;
inline constexpr UINT16 EFI_BOOT_SCRIPT_DISPATCH_OPCODE = 0x08;
inline constexpr UINT16 EFI_BOOT_SCRIPT_DISPATCH_2_OPCODE = 0x09;
inline constexpr UINT16 EFI_BOOT_SCRIPT_INFORMATION_OPCODE = 0x0A;
inline constexpr UINT16 EFI_BOOT_SCRIPT_PCI_CONFIG2_WRITE_OPCODE = 0x0B;
inline constexpr UINT16 EFI_BOOT_SCRIPT_PCI_CONFIG2_READ_WRITE_OPCODE = 0x0C;
inline constexpr UINT16 EFI_BOOT_SCRIPT_IO_POLL_OPCODE = 0x0D;
inline constexpr UINT16 EFI_BOOT_SCRIPT_MEM_POLL_OPCODE = 0x0E;
inline constexpr UINT16 EFI_BOOT_SCRIPT_PCI_CONFIG_POLL_OPCODE = 0x0F;
inline constexpr UINT16 EFI_BOOT_SCRIPT_PCI_CONFIG2_POLL_OPCODE = 0x10;

// Unit of each access: the low two bits give 1, 2, 4 or 8 bytes. Plain widths step both
// the address and the buffer; FIFO widths keep the address; fill widths keep the buffer.
enum EFI_BOOT_SCRIPT_WIDTH : UINT32 {
  EfiBootScriptWidthUint8 = 0,
  EfiBootScriptWidthUint16,
  EfiBootScriptWidthUint32,
  EfiBootScriptWidthUint64,
  EfiBootScriptWidthFifoUint8,
  EfiBootScriptWidthFifoUint16,
  EfiBootScriptWidthFifoUint32,
  EfiBootScriptWidthFifoUint64,
  EfiBootScriptWidthFillUint8,
  EfiBootScriptWidthFillUint16,
  EfiBootScriptWidthFillUint32,
  EfiBootScriptWidthFillUint64,
  EfiBootScriptWidthMaximum
};

// PCI form of a script address: bus << 24 | device << 16 | function << 8 | register.
constexpr UINT64 S3PciAddress(UINT64 bus, UINT64 device, UINT64 function, UINT64 reg) {
  return (bus << 24) | (device << 16) | (function << 8) | reg;
}

// An opaque place in the script, handed out by Insert and Label.
using EFI_S3_BOOT_SCRIPT_POSITION = VOID*;

struct EFI_S3_SAVE_STATE_PROTOCOL;

using EFI_S3_SAVE_STATE_WRITE = EFI_STATUS(EFIAPI*)(const EFI_S3_SAVE_STATE_PROTOCOL* This, UINT16 OpCode, ...);
using EFI_S3_SAVE_STATE_INSERT = EFI_STATUS(EFIAPI*)(const EFI_S3_SAVE_STATE_PROTOCOL* This, BOOLEAN BeforeOrAfter,
                                                     EFI_S3_BOOT_SCRIPT_POSITION* Position, UINT16 OpCode, ...);
using EFI_S3_SAVE_STATE_LABEL = EFI_STATUS(EFIAPI*)(const EFI_S3_SAVE_STATE_PROTOCOL* This, BOOLEAN BeforeOrAfter,
                                                    BOOLEAN CreateIfNotFound, EFI_S3_BOOT_SCRIPT_POSITION* Position,
                                                    const CHAR8* Label);
using EFI_S3_SAVE_STATE_COMPARE = EFI_STATUS(EFIAPI*)(const EFI_S3_SAVE_STATE_PROTOCOL* This,
                                                      EFI_S3_BOOT_SCRIPT_POSITION Position1,
                                                      EFI_S3_BOOT_SCRIPT_POSITION Position2, UINTN* RelativePosition);

struct EFI_S3_SAVE_STATE_PROTOCOL {
  EFI_S3_SAVE_STATE_WRITE Write;
  EFI_S3_SAVE_STATE_INSERT Insert;
  EFI_S3_SAVE_STATE_LABEL Label;
  EFI_S3_SAVE_STATE_COMPARE Compare;
};
static_assert(sizeof(EFI_S3_SAVE_STATE_PROTOCOL) == 32);
