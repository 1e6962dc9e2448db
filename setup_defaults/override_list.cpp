// Merging the constant override sets into one list, publishing it per setup variable and
// freeing it.
#include "setup_defaults/located_protocols.h"
#include "setup_defaults/override_sets.h"
#include "support/frame/driver_frame.h"
#include "support/lib/mem.h"
#include "support/lib/pool.h"
#include "support/lib/strings.h"

namespace {

struct PublishTokens {
  const CHAR16* name;
  UINTN addressToken;
  UINTN countToken;
};
constexpr PublishTokens kPublished[] = {
    {u"Setup", 613, 614},    {u"SaSetup", 611, 612}, {u"CpuSetup", 599, 600},
    {u"PchSetup", 606, 607}, {u"MeSetup", 604, 605},
};

UINTN NameLength(const CHAR16* name) {
  UINTN n = 0;
  while (name[n] != 0) ++n;
  return n;
}

// `name` equals the first `length` characters of `other` (which may be shorter: its
// terminator then differs).
bool NamePrefixEqual(const CHAR16* name, UINTN length, const CHAR16* other) {
  for (UINTN i = 0; i < length; ++i)
    if (name[i] != other[i]) return false;
  return true;
}

bool RowsMatch(const SetupOverrideRow& listRow, const OverrideSetRow& setRow) {
  return NamePrefixEqual(listRow.name, NameLength(listRow.name), setRow.variable.name) &&
         MemCompare(listRow.guid, &setRow.variable.guid, sizeof(EFI_GUID)) == 0;
}

bool ItemsMatch(const SetupOverrideItem& a, const SetupOverrideItem& b) {
  return a.width == b.width && a.offset == b.offset;
}

// A list row holding copies of the set row's name, GUID and items. False when an
// allocation failed (nothing is then kept).
bool RowCopy(const OverrideSetRow& from, SetupOverrideRow* to) {
  *to = {};
  const UINTN nameBytes = (NameLength(from.variable.name) + 1) * sizeof(CHAR16);
  to->name = static_cast<CHAR16*>(PoolDuplicate(nameBytes, from.variable.name));
  to->guid = static_cast<EFI_GUID*>(PoolDuplicate(sizeof(EFI_GUID), &from.variable.guid));
  to->size = from.variable.size;
  to->count = from.count;
  if (from.items != nullptr)
    to->items = static_cast<SetupOverrideItem*>(PoolDuplicate(from.count * sizeof(SetupOverrideItem), from.items));
  if (to->name != nullptr && to->guid != nullptr && (from.items == nullptr || to->items != nullptr)) return true;
  if (to->name != nullptr) gBS->FreePool(to->name);
  if (to->guid != nullptr) gBS->FreePool(to->guid);
  if (to->items != nullptr) gBS->FreePool(to->items);
  *to = {};
  return false;
}

// Appends copies of set rows to the list's row array (grown by `extra` rows).
bool RowsGrow(SetupOverrideList* list, UINTN extra) {
  auto* rows = static_cast<SetupOverrideRow*>(
      PoolResize(list->count * sizeof(SetupOverrideRow), (list->count + extra) * sizeof(SetupOverrideRow), list->rows));
  if (rows == nullptr) return false;
  list->rows = rows;
  return true;
}

// Folds a set row's items into a list row that has items: a matching item sets the value
// of every item the row had before; any other item is appended.
bool ItemsFold(SetupOverrideRow* row, const OverrideSetRow& from) {
  const UINT64 had = row->count;
  auto* items = static_cast<SetupOverrideItem*>(
      PoolResize(had * sizeof(SetupOverrideItem), (had + from.count) * sizeof(SetupOverrideItem), row->items));
  if (items == nullptr) return false;
  row->items = items;
  UINT64 appended = 0;
  for (UINT64 j = 0; j < from.count; ++j) {
    bool matched = false;
    for (UINT64 i = 0; i < had; ++i) {
      if (!ItemsMatch(items[i], from.items[j])) continue;
      items[i].value = from.items[j].value;
      matched = true;
    }
    if (!matched) items[had + appended++] = from.items[j];
  }
  row->count = had + appended;
  // Shrink to what is used; when that fails the larger block serves as well.
  if (appended < from.count) {
    auto* shrunk = static_cast<SetupOverrideItem*>(
        PoolResize((had + from.count) * sizeof(SetupOverrideItem), row->count * sizeof(SetupOverrideItem), row->items));
    if (shrunk != nullptr) row->items = shrunk;
  }
  return true;
}

}  // namespace

void OverrideListMerge(SetupOverrideList* list, const OverrideSet& set) {
  if (list->count == 0) {
    if (!RowsGrow(list, set.count)) return;
    for (UINTN i = 0; i < set.count; ++i) {
      if (!RowCopy(set.rows[i], &list->rows[list->count])) return;
      ++list->count;
    }
    return;
  }

  const UINTN before = list->count;
  for (UINTN l = 0; l < before; ++l) {
    for (UINTN s = 0; s < set.count; ++s) {
      const OverrideSetRow& from = set.rows[s];
      SetupOverrideRow& row = list->rows[l];
      if (!RowsMatch(row, from) || from.items == nullptr) continue;
      if (row.items == nullptr) {
        row.items = static_cast<SetupOverrideItem*>(PoolDuplicate(from.count * sizeof(SetupOverrideItem), from.items));
        if (row.items == nullptr) return;
        row.count = from.count;
      } else if (!ItemsFold(&row, from)) {
        return;
      }
    }
  }

  for (UINTN s = 0; s < set.count; ++s) {
    const OverrideSetRow& from = set.rows[s];
    if (from.items == nullptr || from.count == 0) continue;
    bool matched = false;
    for (UINTN l = 0; l < before && !matched; ++l) matched = RowsMatch(list->rows[l], from);
    if (matched) continue;
    if (!RowsGrow(list, 1) || !RowCopy(from, &list->rows[list->count])) return;
    ++list->count;
  }
}

EFI_STATUS OverrideListPublish(const SetupOverrideList* list) {
  PCD_TOKEN_PROTOCOL* pcd = SetupDefaultsPcd();
  if (pcd == nullptr) return EFI_NOT_READY;
  for (UINTN r = 0; r < list->count; ++r) {
    const SetupOverrideRow& row = list->rows[r];
    if (row.items == nullptr || row.count == 0) continue;
    const UINTN length = NameLength(row.name);
    for (const PublishTokens& target : kPublished) {
      if (!NamePrefixEqual(row.name, length, target.name)) continue;
      // The array belongs to its readers from here on and is never freed.
      void* array = PoolDuplicate(row.count * sizeof(SetupOverrideItem), row.items);
      if (array == nullptr) return EFI_OUT_OF_RESOURCES;
      pcd->Set64(target.addressToken, reinterpret_cast<UINTN>(array));
      pcd->Set64(target.countToken, row.count);
      break;
    }
  }
  return EFI_SUCCESS;
}

void OverrideListFree(SetupOverrideList* list) {
  for (UINTN r = 0; r < list->count; ++r) {
    SetupOverrideRow& row = list->rows[r];
    if (row.name != nullptr) gBS->FreePool(row.name);
    if (row.guid != nullptr) gBS->FreePool(row.guid);
    if (row.items != nullptr) gBS->FreePool(row.items);
  }
  if (list->rows != nullptr) gBS->FreePool(list->rows);
  list->rows = nullptr;
  list->count = 0;
}
