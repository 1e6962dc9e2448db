#include "acpi_fixups/nvs_startup_copy.h"

#include "acpi_fixups/platform_nvs_block.h"

namespace {

// NvsSourceHobA: array A of three 20-byte records at data offset 0, array B of three
// 28-byte records at data offset 60.
constexpr UINTN kRecordsA = 0, kRecordASize = 20;
constexpr UINTN kRecordsB = 60, kRecordBSize = 28;
constexpr UINTN kRecordCount = 3;
// NvsSourceHobB: three 32-bit data words; the last two stand at 255 without the HOB.
constexpr UINT32 kWithoutHobB = 255;

// Copies `sourceWidth` bytes at `source` into a `width`-byte field (zero-extended).
void Copy(const ByteWindow& block, UINTN field, UINTN width, const ByteWindow& hob, UINTN source, UINTN sourceWidth) {
  if (hob.Fits(source, sourceWidth)) block.Write(field, width, hob.Read(source, sourceWidth));
}

}  // namespace

void PlatformNvsStartupCopy(const ByteWindow& block, const ByteWindow& hobA, const ByteWindow& hobB) {
  for (UINTN i = 0; i < kRecordCount; ++i) {
    const UINTN a = kRecordsA + kRecordASize * i;
    const UINTN b = kRecordsB + kRecordBSize * i;
    Copy(block, nvs::kCopyA1 + i, 1, hobA, a + 1, 1);
    Copy(block, nvs::kCopyB0 + i, 1, hobA, b + 0, 1);
    Copy(block, nvs::kCopyB1 + i, 1, hobA, b + 1, 1);
    Copy(block, nvs::kCopyB2 + 2 * i, 2, hobA, b + 2, 2);
    Copy(block, nvs::kCopyB4 + i, 1, hobA, b + 4, 1);
    Copy(block, nvs::kCopyB8 + 4 * i, 4, hobA, b + 8, 4);
    Copy(block, nvs::kCopyB12 + 2 * i, 2, hobA, b + 12, 2);
    Copy(block, nvs::kCopyB16 + 4 * i, 4, hobA, b + 16, 4);
    for (UINTN n = 0; n < 4; ++n) {
      Copy(block, nvs::kCopyB20 + 6 * n + 2 * i, 2, hobA, b + 20 + 2 * n, 2);  // 556, 562, 568, 574
      Copy(block, nvs::kCopyA4 + 12 * n + 4 * i, 4, hobA, a + 4 + 4 * n, 4);   // 580, 592, 604, 616
    }
    Copy(block, nvs::kCopyA0 + 4 * i, 4, hobA, a + 0, 1);
  }
  block.Write(nvs::kHobBWord0, 4, hobB.U32(0, 0));
  block.Write(nvs::kHobBWord4, 4, hobB.U32(4, kWithoutHobB));
  block.Write(nvs::kHobBWord8, 4, hobB.U32(8, kWithoutHobB));
}
