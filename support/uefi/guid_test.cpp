/*
 * Checks, at compile and run time, the byte layout the GUID literal parser produces, that letter
 * case is ignored, and that equality compares every byte.
 */
#include "support/uefi/guid.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(Guid, RegistryFormStoresFirstThreeFieldsLittleEndian) {
  constexpr EFI_GUID g = "7739F24C-93D7-11D4-9A3A-0090273FC14D"_guid;
  static_assert(g.Data1 == 0x7739F24C && g.Data2 == 0x93D7 && g.Data3 == 0x11D4);
  // Data1's four bytes and the two bytes each of Data2 and Data3 appear reversed, then the last
  // eight in written order.
  const unsigned char expected[16] = {0x4C, 0xF2, 0x39, 0x77, 0xD7, 0x93, 0xD4, 0x11,
                                      0x9A, 0x3A, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D};
  EXPECT_EQ(0, std::memcmp(&g, expected, 16));
}

TEST(Guid, LowerCaseDigitsParseTheSameAndEqualityIsExact) {
  constexpr EFI_GUID upper = "FFE06BDD-6107-46A6-7BB2-5A9C7EC5275C"_guid;
  constexpr EFI_GUID lower = "ffe06bdd-6107-46a6-7bb2-5a9c7ec5275c"_guid;
  static_assert(upper == lower);
  EFI_GUID other = upper;
  // Flipping the low bit of the last byte shows operator== checks Data4 through its final element.
  other.Data4[7] ^= 1;
  EXPECT_FALSE(other == upper);
}
