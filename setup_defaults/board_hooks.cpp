// The two constant hook tables, the board entries and the board initialisation.
#include "setup_defaults/board_hooks.h"

#include "setup_defaults/located_protocols.h"
#include "setup_defaults/override_select.h"
#include "support/lib/mem.h"

namespace {

constexpr UINTN kTokenBoardId = 31;
constexpr UINTN kTokenEntryArray = 534;
constexpr UINTN kTokenEntryCount = 533;
constexpr UINTN kTokenRootPortFlag = 546;
constexpr UINTN kTokenBoardIdCallback = 543;
constexpr UINTN kToken91 = 91;
constexpr UINTN kToken558 = 558;
constexpr UINTN kToken559 = 559;
constexpr UINTN kToken563 = 563;
constexpr UINTN kToken32 = 32;
// For type 1 boards with this identifier, values 558 and 559 are left as they are.
constexpr UINT16 kBoardIdKeeping558 = 0x33;

// Every entry's word is 0, so EntriesCopy keeps them all: three entries for type 1, two for type
// 5.
constexpr BoardEntry kType1Entries[] = {{0, 1, 0, 0, {}}, {0, 1, 1, 0, {}}, {0, 1, 2, 1, {}}};
constexpr BoardEntry kType5Entries[] = {{0, 1, 0, 1, {}}, {0, 1, 1, 1, {}}};

EFI_STATUS EFIAPI InitType1() { return BoardInit(1); }
EFI_STATUS EFIAPI InitType5() { return BoardInit(5); }
EFI_STATUS EFIAPI NothingAtExit() { return EFI_SUCCESS; }

// Copies the source entries whose first word is 0, from the array's first entry on.
void EntriesCopy(const BoardEntry* from, UINTN count) {
  // Resetting the count first makes a repeated call replace the array rather than extend it;
  // copying stops at kBoardEntryCapacity.
  gBoardEntryCount = 0;
  for (UINTN i = 0; i < count && gBoardEntryCount < kBoardEntryCapacity; ++i)
    if (from[i].word == 0) MemMove(&gBoardEntryArray[gBoardEntryCount++], &from[i], sizeof(BoardEntry));
}

}  // namespace

// Both types share the ready-to-boot and exit hooks and differ only in the initialisation slot.
const BoardHooksProtocol kBoardHooksType1 = {{InitType1, ReadyToBootFlag, NothingAtExit}};
const BoardHooksProtocol kBoardHooksType5 = {{InitType5, ReadyToBootFlag, NothingAtExit}};

BoardEntry gBoardEntryArray[kBoardEntryCapacity];
UINT32 gBoardEntryCount;

// Reads value 31 on every call, so callers of the published pointer see the identifier as it is at
// that moment.
EFI_STATUS EFIAPI BoardIdCallback(UINT16* id) {
  PCD_TOKEN_PROTOCOL* pcd = SetupDefaultsPcd();
  if (id == nullptr || pcd == nullptr) return EFI_INVALID_PARAMETER;
  *id = pcd->Get16(kTokenBoardId);
  return EFI_SUCCESS;
}

EFI_STATUS BoardInit(UINT8 boardType) {
  PCD_TOKEN_PROTOCOL* pcd = SetupDefaultsPcd();
  // Without the database nothing is published, not even the overrides.
  if (pcd == nullptr) return EFI_NOT_READY;
  SetupOverridesPublish(boardType);

  // Any type other than 1 gets the type 5 entries.
  if (boardType == 1)
    EntriesCopy(kType1Entries, sizeof kType1Entries / sizeof kType1Entries[0]);
  else
    EntriesCopy(kType5Entries, sizeof kType5Entries / sizeof kType5Entries[0]);
  // The statuses of the configuration-value writes are not examined.
  pcd->Set64(kTokenEntryArray, reinterpret_cast<UINTN>(gBoardEntryArray));
  pcd->Set32(kTokenEntryCount, gBoardEntryCount);
  pcd->SetBool(kTokenRootPortFlag, RootPortFlag());

  const UINT16 boardId = pcd->Get16(kTokenBoardId);
  pcd->Set64(kTokenBoardIdCallback, reinterpret_cast<UINTN>(&BoardIdCallback));
  pcd->Set8(kToken91, 4);
  // Example: type 1 with identifier 0x10 writes both values; type 1 with 0x33 skips them; type 5
  // writes them whatever the identifier.
  if (boardType == 5 || boardId != kBoardIdKeeping558) {
    pcd->Set32(kToken558, 0x0807000F);
    pcd->Set32(kToken559, 0x08070017);
  }
  pcd->Set64(kToken563, reinterpret_cast<UINTN>(pcd->GetPtr(kToken32)));
  BoardVariablesRefresh();
  return EFI_SUCCESS;
}
