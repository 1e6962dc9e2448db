/*
 * Parses dot-separated digit fields into a four-slot array, skipping every other character.
 */
#include "platform_services/version_text.h"

void VersionTextParse(const CHAR16* text, UINTN maxLength, UINT32 base, UINTN fieldCount, UINT32 (&fields)[4]) {
  for (UINT32& f : fields) f = 0;
  if (text == nullptr || fieldCount == 0 || fieldCount > 4) return;
  UINTN field = 0;
  for (UINTN i = 0; i < maxLength && text[i] != 0; ++i) {
    const CHAR16 c = text[i];
    if (c == u'.') {
      // With fieldCount 2, the text "1.2.3" ends at the second dot with {1, 2}.
      if (++field == fieldCount) return;
    } else if (c >= u'0' && c <= u'9') {
      fields[field] = fields[field] * base + static_cast<UINT32>(c - u'0');
    }
  }
}
