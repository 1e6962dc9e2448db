// Setup-default overrides: constant sets of (width, offset, value) items per setup
// variable, merged per board into one list and published as configuration-value arrays
// for the producer of the variable defaults.
#pragma once

#include "support/uefi/uefi.h"

// One override: a field of `width` bytes at `offset` of the variable takes `value`.
struct SetupOverrideItem {
  UINT64 width;
  UINT64 offset;
  UINT64 value;
};
static_assert(sizeof(SetupOverrideItem) == 24);

// A setup variable the sets name.
struct SetupVariableName {
  const CHAR16* name;
  EFI_GUID guid;
  UINT64 size;
};
extern const SetupVariableName kSetup, kSaSetup, kCpuSetup, kPchSetup, kMeSetup, kSiSetup;

// A row of a constant set.
struct OverrideSetRow {
  const SetupVariableName& variable;
  const SetupOverrideItem* items;  // null for a row without items
  UINT64 count;
};

struct OverrideSet {
  const OverrideSetRow* rows;
  UINTN count;
};

extern const OverrideSet kOverrideSetA, kOverrideSetB, kOverrideSetC, kOverrideSetD, kOverrideSetE, kOverrideSetF,
    kOverrideSetG, kOverrideSetH, kOverrideSetI, kOverrideSetJ, kOverrideSetK, kOverrideSetL, kOverrideSetM,
    kOverrideSetN, kOverrideSetO, kOverrideSetP, kOverrideSetQ, kOverrideSetR, kOverrideSetS, kOverrideSetT,
    kOverrideSetU;

// A row of the merged list: five 64-bit fields, every pointer owned by the list.
struct SetupOverrideRow {
  CHAR16* name;              // zero-terminated copy
  EFI_GUID* guid;            // 16-byte copy
  UINT64 size;               // carried along
  SetupOverrideItem* items;  // null when the row has no items
  UINT64 count;
};
static_assert(sizeof(SetupOverrideRow) == 40);
static_assert(offsetof(SetupOverrideRow, items) == 24);

// Boot-services pool: the rows and their count.
struct SetupOverrideList {
  SetupOverrideRow* rows;
  UINTN count;
};

// Merges a constant set into the list. An allocation failure stops the merge where it
// is; what was merged stays.
void OverrideListMerge(SetupOverrideList* list, const OverrideSet& set);
// Publishes, for "Setup", "SaSetup", "CpuSetup", "PchSetup" and "MeSetup", a pool copy of
// the row's items and their count through the configuration values of that variable.
// Rows of other variables are not published. Returns the failing allocation's status.
EFI_STATUS OverrideListPublish(const SetupOverrideList* list);
// Releases every row's name, GUID and items, then the rows; the count becomes 0.
void OverrideListFree(SetupOverrideList* list);
