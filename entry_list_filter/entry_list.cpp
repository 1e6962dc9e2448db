/*
 * Copies the template rows that their kind and Setup byte allow into the caller's zeroed array,
 * adjusting two bytes when the setting asks for it, and returns how many entries the caller passes
 * on.
 */
#include "entry_list_filter/entry_list.h"

#include "support/lib/mem.h"

const EntryTemplateRow kEntryTemplateTable[1] = {};

UINT8 EntryListBuild(const EntryTemplateRow* rows, UINTN rowCount, const UINT8* setup, UINT8* out, UINTN capacity) {
  UINTN appended = 0;
  for (UINTN i = 0; i < rowCount && appended < capacity; ++i) {
    const EntryTemplateRow& row = rows[i];
    bool adjust = false;
    if (row.kind >= kEntryKindFirstGoverned && row.kind <= kEntryKindLastGoverned) {
      const UINT8 setting = setup[kEntryKindSettingBase + row.kind];
      // Any other setting, such as 1, skips the row without using a slot.
      if (setting != kEntrySettingAdjust && setting != kEntrySettingKeep) continue;
      adjust = setting == kEntrySettingAdjust;
    } else if (row.kind != kEntryKindAlways) {
      continue;
    }
    UINT8* entry = out + appended * sizeof row.entry;
    MemMove(entry, row.entry, sizeof row.entry);
    if (adjust) {
      entry[1] = 3;
      entry[12] = 8;
    }
    ++appended;
  }
  return appended == 0 ? 1 : static_cast<UINT8>(appended);
}
