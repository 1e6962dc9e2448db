// Fuzzes the search for an integer name's first NameOp declaration over arbitrary table
// bytes, against a plain scan: the first declaration after the header decides, a found
// value lies wholly inside the table behind the right prefix, and nothing is read past
// the length given.
//
// Input: the table itself (its Length field is not trusted; the input size is the
// length). Names searched: "EPNB", "EPNL" and the four bytes at offset 37, so that the
// fuzzer reaches matches easily.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "aml_name_patcher/aml_integer_name.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

UINT32 NameOf(const std::uint8_t* p) {
  return UINT32(p[0]) | (UINT32(p[1]) << 8) | (UINT32(p[2]) << 16) | (UINT32(p[3]) << 24);
}

// The position of the first NameOp-declared occurrence of the name after the header.
std::size_t FirstDeclaration(const std::vector<std::uint8_t>& t, UINT32 name) {
  for (std::size_t p = 37; p + 4 <= t.size(); ++p)
    if (t[p - 1] == 0x08 && NameOf(&t[p]) == name) return p;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact-size copy, so that AddressSanitizer catches any read past the length.
  const std::vector<std::uint8_t> table(data, data + size);
  std::vector<UINT32> names = {0x424E5045 /* EPNB */, 0x4C4E5045 /* EPNL */};
  if (size >= 41) names.push_back(NameOf(&table[37]));
  for (UINT32 name : names) {
    const std::size_t first = FirstDeclaration(table, name);
    for (UINTN width : {1, 2, 4, 8}) {
      const AmlIntegerNameSite site = AmlIntegerNameFind(table.data(), table.size(), name, width);
      if (first == 0) {
        Check(site.status == EFI_NOT_FOUND);
        continue;
      }
      const std::uint8_t prefix = width == 2 ? 0x0B : width == 4 ? 0x0C : 0;
      const bool fits = prefix != 0 && first + 5 + width <= table.size() && table[first + 4] == prefix;
      Check(site.status == (fits ? EFI_SUCCESS : EFI_BAD_BUFFER_SIZE));
      if (fits) Check(site.valueOffset == first + 5);
    }
  }
  return 0;
}
