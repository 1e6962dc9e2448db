// The start-up fields of the platform NVS block: every field of the copy rule against
// a table written from the layout, missing HOBs and HOBs too short for their fields.
#include "acpi_fixups/nvs_startup_copy.h"

#include <gtest/gtest.h>

#include <vector>

#include "acpi_fixups/platform_nvs_block.h"

namespace {

struct Field {
  UINTN offset, width;
  UINTN source, sourceWidth;  // in NvsSourceHobA's data
};

// The copy rule, row by row: A[i] are 20-byte records at 0, B[i] 28-byte records at 60.
std::vector<Field> CopyRule() {
  std::vector<Field> rows;
  for (UINTN i = 0; i < 3; ++i) {
    const UINTN a = 20 * i, b = 60 + 28 * i;
    rows.push_back({508 + i, 1, a + 1, 1});
    rows.push_back({511 + i, 1, b + 0, 1});
    rows.push_back({514 + i, 1, b + 1, 1});
    rows.push_back({517 + 2 * i, 2, b + 2, 2});
    rows.push_back({523 + i, 1, b + 4, 1});
    rows.push_back({526 + 4 * i, 4, b + 8, 4});
    rows.push_back({538 + 2 * i, 2, b + 12, 2});
    rows.push_back({544 + 4 * i, 4, b + 16, 4});
    rows.push_back({556 + 2 * i, 2, b + 20, 2});
    rows.push_back({562 + 2 * i, 2, b + 22, 2});
    rows.push_back({568 + 2 * i, 2, b + 24, 2});
    rows.push_back({574 + 2 * i, 2, b + 26, 2});
    rows.push_back({580 + 4 * i, 4, a + 4, 4});
    rows.push_back({592 + 4 * i, 4, a + 8, 4});
    rows.push_back({604 + 4 * i, 4, a + 12, 4});
    rows.push_back({616 + 4 * i, 4, a + 16, 4});
    rows.push_back({628 + 4 * i, 4, a + 0, 1});
  }
  return rows;
}

UINT64 Le(const std::vector<UINT8>& b, UINTN at, UINTN width) {
  UINT64 v = 0;
  for (UINTN i = width; i-- > 0;) v = (v << 8) | b[at + i];
  return v;
}

std::vector<UINT8> Pattern(UINTN size, UINT8 seed) {
  std::vector<UINT8> bytes(size);
  for (UINTN o = 0; o < size; ++o) bytes[o] = static_cast<UINT8>(o * 7 + seed);
  return bytes;
}

// The expected block: every row of the rule whose source fits in `hobA`, NvsSourceHobB's
// three words (0, 255, 255 without it), zero elsewhere.
std::vector<UINT8> Expected(const std::vector<UINT8>* hobA, const std::vector<UINT8>* hobB) {
  std::vector<UINT8> block(kPlatformNvsBlockSize, 0);
  auto put = [&](UINTN at, UINTN width, UINT64 v) {
    for (UINTN i = 0; i < width; ++i) block[at + i] = static_cast<UINT8>(v >> (8 * i));
  };
  if (hobA != nullptr)
    for (const Field& f : CopyRule())
      if (f.source + f.sourceWidth <= hobA->size()) put(f.offset, f.width, Le(*hobA, f.source, f.sourceWidth));
  const bool b = hobB != nullptr && hobB->size() >= 12;
  put(730, 4, b ? Le(*hobB, 0, 4) : 0);
  put(869, 4, b ? Le(*hobB, 4, 4) : 255);
  put(873, 4, b ? Le(*hobB, 8, 4) : 255);
  return block;
}

TEST(NvsStartupCopy, EveryFieldComesFromItsSource) {
  struct Case {
    const char* what;
    UINTN hobASize;  // 0: absent
    UINTN hobBSize;
  };
  const Case cases[] = {
      {"both HOBs", 144, 12},
      {"without HOBs", 0, 0},
      {"HOB A only", 144, 0},
      {"HOB A ends inside record B[1]", 110, 12},
      {"HOB A longer than its records", 200, 16},
  };
  for (const Case& c : cases) {
    std::vector<UINT8> a = Pattern(c.hobASize, 3), b = Pattern(c.hobBSize, 0x41);
    std::vector<UINT8> block(kPlatformNvsBlockSize, 0);
    PlatformNvsStartupCopy(ByteWindow{block.data(), block.size()},
                           c.hobASize ? ByteWindow{a.data(), a.size()} : ByteWindow{},
                           c.hobBSize ? ByteWindow{b.data(), b.size()} : ByteWindow{});
    const std::vector<UINT8> expected = Expected(c.hobASize ? &a : nullptr, c.hobBSize ? &b : nullptr);
    for (UINTN o = 0; o < kPlatformNvsBlockSize; ++o) EXPECT_EQ(expected[o], block[o]) << c.what << ", offset " << o;
  }
}

}  // namespace
