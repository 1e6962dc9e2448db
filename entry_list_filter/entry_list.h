// The setup-filtered entry list: rows of a template table kept, adjusted or dropped by a
// byte of "Setup" per row kind.
#pragma once

#include "support/uefi/uefi.h"

// One template row: the kind that decides its fate and the 16 bytes passed on.
struct EntryTemplateRow {
  UINT8 kind;
  UINT8 entry[16];
};
static_assert(sizeof(EntryTemplateRow) == 17);

// Kinds 1-8 are governed by "Setup" byte 3838 + kind; 0xFF is always passed on as it is;
// every other kind is never passed on.
inline constexpr UINT8 kEntryKindFirstGoverned = 1;
inline constexpr UINT8 kEntryKindLastGoverned = 8;
inline constexpr UINT8 kEntryKindAlways = 0xFF;
inline constexpr UINTN kEntryKindSettingBase = 3838;
// Settings of a governed kind: pass on adjusted, pass on as it is; others drop the row.
inline constexpr UINT8 kEntrySettingAdjust = 0;
inline constexpr UINT8 kEntrySettingKeep = 2;

// "Setup": its vendor GUID and size.
inline constexpr EFI_GUID kSetupVariableGuid = "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9"_guid;
inline constexpr UINTN kSetupVariableSize = 4606;

// The template table of this build: one all-zero row.
extern const EntryTemplateRow kEntryTemplateTable[1];

// Builds the list from the first `rowCount` rows into `out` (room for `capacity`
// entries, zeroed by the caller) under the settings in `setup` (kSetupVariableSize
// bytes). Returns the number of entries to pass on: those appended, or 1 when none was
// (the zeroed first entry is then passed).
UINT8 EntryListBuild(const EntryTemplateRow* rows, UINTN rowCount, const UINT8* setup, UINT8* out, UINTN capacity);
