// The board hook protocol of SetupDefaults: three operations per board type, called at
// PCI enumeration complete, ready-to-boot and exit from boot services.
#pragma once

#include "support/uefi/uefi.h"

inline constexpr EFI_GUID kBoardHooksProtocolGuid = "78DBCABF-C544-4E6F-AF3A-7117D9424ED1"_guid;

using BoardHook = EFI_STATUS(EFIAPI*)();

struct BoardHooksProtocol {
  BoardHook slot[3];  // board initialisation, ready-to-boot flag, exit from boot services
};
static_assert(sizeof(BoardHooksProtocol) == 24);

extern const BoardHooksProtocol kBoardHooksType1;
extern const BoardHooksProtocol kBoardHooksType5;

// One board entry: a 32-bit word, bytes 4, 5 and 6, and 13 zero bytes.
struct BoardEntry {
  UINT32 word;
  UINT8 b4, b5, b6;
  UINT8 zero[13];
};
static_assert(sizeof(BoardEntry) == 20);

inline constexpr UINTN kBoardEntryCapacity = 8;

// The published array (its address and count go to configuration values 534 and 533).
extern BoardEntry gBoardEntryArray[kBoardEntryCapacity];
extern UINT32 gBoardEntryCount;

// Stores the board identifier (16-bit configuration value 31) at `id`.
EFI_STATUS EFIAPI BoardIdCallback(UINT16* id);

// Board initialisation for board type 1 or 5.
EFI_STATUS BoardInit(UINT8 boardType);
// Slot 1: raises boolean configuration value 541 when the board status HOB reports it.
EFI_STATUS EFIAPI ReadyToBootFlag();
// Refreshes "SetupVolatileData", "BoardInfoSetup" and byte 85 of "Setup".
void BoardVariablesRefresh();
// The root-port flag: PCH root port index 2 present with bit 6 of its byte 0x1A set.
BOOLEAN RootPortFlag();
