/*
 * Drives BoundedImageRead through a table of ranges over a 16-byte file and through its
 * null-argument refusals; each accepted read must copy exactly the requested bytes and nothing
 * past them, and each refused read must leave the output untouched.
 */
#include <gtest/gtest.h>

#include <array>
#include <numeric>

#include "image_auth_policy/image_info.h"

namespace {

TEST(BoundedImageRead, CopiesOnlyRangesInsideTheFileAndThirtyTwoBits) {
  std::array<UINT8, 16> file;
  // Bytes 1 to 16, so each byte differs from its offset and a copy from the wrong place shows.
  std::iota(file.begin(), file.end(), 1);
  ImageBuffer image{file.data(), file.size()};
  // A buffer that claims more than 4 GiB: the 32-bit rule must refuse before any byte
  // beyond the real 16 is touched.
  ImageBuffer huge{file.data(), 0x100000010ULL};

  struct Case {
    const char* what;
    ImageBuffer* handle;
    UINTN offset;
    UINTN size;
    EFI_STATUS expected;
  };
  // The 4 GiB row: 0xFFFFFFFF - 0xFFFFFFF0 is 0xF, below the size 0x10, so the range is refused
  // even though huge claims the bytes; a zero-size read at offset 16 is refused because the offset
  // itself must lie inside the file.
  const Case cases[] = {
      {"whole file", &image, 0, 16, EFI_SUCCESS},
      {"last byte", &image, 15, 1, EFI_SUCCESS},
      {"nothing at the start", &image, 0, 0, EFI_SUCCESS},
      {"offset at the end", &image, 16, 0, EFI_INVALID_PARAMETER},
      {"offset past the end", &image, 17, 1, EFI_INVALID_PARAMETER},
      {"range one byte past the end", &image, 10, 7, EFI_INVALID_PARAMETER},
      {"range ends exactly at 4 GiB", &huge, 0xFFFFFFF0ULL, 0x10, EFI_INVALID_PARAMETER},
      {"range beyond 32 bits", &huge, 0xFFFFFFF0ULL, 0x20, EFI_INVALID_PARAMETER},
      {"offset beyond 32 bits", &huge, 0x100000000ULL, 0, EFI_INVALID_PARAMETER},
      {"size that would wrap the sum", &image, 1, ~0ULL, EFI_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    // The 0xEE fill exposes stray writes; at 64 bytes, out[c.size] stays in bounds for the largest
    // accepted size, 16.
    std::array<UINT8, 64> out;
    out.fill(0xEE);
    UINTN size = c.size;
    EXPECT_EQ(c.expected, BoundedImageRead(c.handle, c.offset, &size, out.data())) << c.what;
    if (c.expected == EFI_SUCCESS) {
      EXPECT_EQ(c.size, size) << c.what;
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + c.size, file.begin() + c.offset)) << c.what;
      EXPECT_EQ(0xEE, out[c.size]) << c.what << ": wrote past the request";
    } else {
      EXPECT_EQ(0xEE, out[0]) << c.what << ": a refused read wrote";
    }
  }
}

TEST(BoundedImageRead, NullArgumentsAreRefused) {
  UINT8 file[4] = {1, 2, 3, 4};
  ImageBuffer image{file, sizeof(file)};
  // A size with no bytes behind it, reaching the Base check once the argument checks pass.
  ImageBuffer noBytes{nullptr, 4};
  UINT8 out[4];
  UINTN size = 1;
  EXPECT_EQ(EFI_INVALID_PARAMETER, BoundedImageRead(nullptr, 0, &size, out));
  EXPECT_EQ(EFI_INVALID_PARAMETER, BoundedImageRead(&image, 0, nullptr, out));
  EXPECT_EQ(EFI_INVALID_PARAMETER, BoundedImageRead(&image, 0, &size, nullptr));
  EXPECT_EQ(EFI_INVALID_PARAMETER, BoundedImageRead(&noBytes, 0, &size, out));
}

}  // namespace
