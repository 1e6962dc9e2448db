// Any UTF-16 text, with or without its NUL: the parse reads no further than the limit,
// and with a limit of the text's length it never passes the text's end.
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform_services/version_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<CHAR16> text(size / 2);
  if (!text.empty()) std::memcpy(text.data(), data, text.size() * 2);
  for (UINT32 base : {10u, 16u})
    for (UINTN fields = 0; fields <= 5; ++fields) {
      UINT32 out[4];
      VersionTextParse(text.data(), text.size(), base, fields, out);
    }
  return 0;
}
