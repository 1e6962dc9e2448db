/*
 * Tests the SMBIOS table model through its EFI_SMBIOS_PROTOCOL and its own accessors. Structure
 * builds raw records, and the fixture's Add hands them to the protocol's Add. Each test then
 * checks one area: handle assignment, GetNext order and filtering, the dumped image with its
 * SMBIOS 3 entry point, or the copy published as a configuration table. Every test uses one
 * SmbiosTable built on the CoreTest core with the numbers 3 and 1, which the dump carries as its
 * version bytes.
 */
#include "sim/smbios/smbios_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sim/core/core_test_fixture.h"

namespace sim {
namespace {

// A structure of `type` with a formatted area of `length` bytes and the given strings.
std::vector<std::uint8_t> Structure(std::uint8_t type, std::uint8_t length, std::vector<const char*> strings) {
  // The formatted area is zeroed, so the handle bytes 2 and 3 start as 0 and Add's handle argument
  // decides them.
  std::vector<std::uint8_t> s(length, 0);
  s[0] = type;
  s[1] = length;
  for (const char* text : strings) s.insert(s.end(), text, text + std::strlen(text) + 1);
  // With no strings, this zero and the final one make the two-zero terminator. With strings, each
  // string's NUL plus the final zero close the area: {"Vendor", "1.0"} after 24 bytes gives 24 + 7
  // + 4 + 1 = 36 bytes.
  if (strings.empty()) s.push_back(0);
  s.push_back(0);
  return s;
}

class SmbiosTableTest : public CoreTest {
 protected:
  EFI_STATUS Add(std::vector<std::uint8_t> record, EFI_SMBIOS_HANDLE* handle) {
    EFI_SMBIOS_PROTOCOL* p = table_.Protocol();
    // The vector is freed when this helper returns, so any record the table keeps comes from a
    // copy made during Add. The producer handle is null.
    return p->Add(p, nullptr, handle, reinterpret_cast<EFI_SMBIOS_TABLE_HEADER*>(record.data()));
  }
  SmbiosTable table_{core_, 3, 1};
};

TEST_F(SmbiosTableTest, AddAssignsFreeHandlesAndKeepsExplicitOnes) {
  // SMBIOS_HANDLE_PI_RESERVED asks Add to pick a handle. 5 is explicit, d repeats it, and 0xFF00
  // is a value Add refuses.
  EFI_SMBIOS_HANDLE a = SMBIOS_HANDLE_PI_RESERVED, b = 5, c = SMBIOS_HANDLE_PI_RESERVED, d = 5, e = 0xFF00;
  ASSERT_EQ(EFI_SUCCESS, Add(Structure(0, 24, {"Vendor", "1.0"}), &a));
  ASSERT_EQ(EFI_SUCCESS, Add(Structure(1, 27, {}), &b));
  ASSERT_EQ(EFI_SUCCESS, Add(Structure(4, 48, {"U3E1"}), &c));
  EXPECT_EQ(0, a);
  EXPECT_EQ(5, b);
  // Picked handles come out as 0 and then 1, around the explicit 5.
  EXPECT_EQ(1, c);
  EXPECT_EQ(EFI_ALREADY_STARTED, Add(Structure(2, 8, {}), &d));
  EXPECT_EQ(EFI_INVALID_PARAMETER, Add(Structure(2, 8, {}), &e));
  // A length of 3 cannot hold type, length and the two-byte handle. None of the three refused
  // calls adds a record, as the count of 3 shows.
  EXPECT_EQ(EFI_INVALID_PARAMETER, Add(Structure(2, 3, {}), &c));  // shorter than its header
  ASSERT_EQ(3u, table_.Records().size());
  // The stored copy carries the handle and the whole string area.
  const std::vector<std::uint8_t> first = table_.RecordBytes(0);
  EXPECT_EQ(24u + 7 + 4 + 1, first.size());
  const std::vector<std::uint8_t> second = table_.RecordBytes(1);
  // Record 1 had no strings, so its stored copy is the 27-byte area plus two zeros, with handle 5
  // little-endian in bytes 2 and 3.
  EXPECT_EQ(27u + 2, second.size());
  EXPECT_EQ(5, second[2] | second[3] << 8);
}

TEST_F(SmbiosTableTest, GetNextWalksInOrderWithAndWithoutTypeFilter) {
  // Types 0, 7, 4 and 7 get handles 0 to 3 in that order.
  for (std::uint8_t type : {0, 7, 4, 7}) {
    EFI_SMBIOS_HANDLE h = SMBIOS_HANDLE_PI_RESERVED;
    ASSERT_EQ(EFI_SUCCESS, Add(Structure(type, 8, {"x"}), &h));
  }
  EFI_SMBIOS_PROTOCOL* p = table_.Protocol();
  struct Case {
    const char* name;
    const EFI_SMBIOS_TYPE* filter;
    std::vector<EFI_SMBIOS_HANDLE> handles;
  };
  const EFI_SMBIOS_TYPE seven = 7, nine = 9;
  const Case cases[] = {{"all", nullptr, {0, 1, 2, 3}}, {"type 7", &seven, {1, 3}}, {"type 9", &nine, {}}};
  for (const Case& c : cases) {
    std::vector<EFI_SMBIOS_HANDLE> seen;
    EFI_SMBIOS_HANDLE h = SMBIOS_HANDLE_PI_RESERVED;
    EFI_SMBIOS_TABLE_HEADER* record = nullptr;
    // The filter is passed through a local copy rather than the const case field.
    EFI_SMBIOS_TYPE filter = c.filter ? *c.filter : 0;
    while (p->GetNext(p, &h, c.filter ? &filter : nullptr, &record, nullptr) == EFI_SUCCESS) {
      EXPECT_EQ(h, record->Handle) << c.name;
      if (c.filter) EXPECT_EQ(*c.filter, record->Type) << c.name;
      seen.push_back(h);
    }
    EXPECT_EQ(c.handles, seen) << c.name;
    // Once the walk is exhausted, h is back at the reserved handle.
    EXPECT_EQ(SMBIOS_HANDLE_PI_RESERVED, h) << c.name;
  }
}

TEST_F(SmbiosTableTest, DumpHasAValidEntryPointAndEndsWithTheEndOfTableRecord) {
  EFI_SMBIOS_HANDLE h = SMBIOS_HANDLE_PI_RESERVED;
  ASSERT_EQ(EFI_SUCCESS, Add(Structure(0, 24, {"Vendor"}), &h));
  const std::vector<std::uint8_t> image = table_.DumpImage();
  // 0x20 bytes of entry point, the 24-byte record, "Vendor" with its two zeros (8 bytes), then the
  // 6-byte end-of-table record.
  ASSERT_GE(image.size(), 0x20u + 24 + 8 + 6);
  EXPECT_EQ(0, std::memcmp(image.data(), "_SM3_", 5));
  std::uint8_t sum = 0;
  // Byte 6 gives the entry point's length, and its bytes must sum to zero modulo 256.
  for (std::size_t i = 0; i < image[6]; ++i) sum = static_cast<std::uint8_t>(sum + image[i]);
  EXPECT_EQ(0, sum);
  EXPECT_EQ(3, image[7]);
  EXPECT_EQ(1, image[8]);
  const std::uint32_t tableSize = image[12] | image[13] << 8 | image[14] << 16 | image[15] << 24;
  EXPECT_EQ(image.size() - 0x20, tableSize);
  EXPECT_EQ(0x20, image[16]);
  const std::vector<std::uint8_t> endRecord(image.end() - 6, image.end());
  // Type 127, length 4, handle 1 (the next after the only record's handle 0), then the two zeros
  // of an empty string area.
  EXPECT_EQ((std::vector<std::uint8_t>{127, 4, 1, 0, 0, 0}), endRecord);
}

TEST_F(SmbiosTableTest, PublishedTableFollowsEveryChangeBehindTheSmbios3ConfigurationTable) {
  constexpr EFI_GUID kSmbios3 = {0xF2FD1544, 0x9794, 0x4A2C, {0x99, 0x2E, 0xE5, 0xBB, 0xCF, 0x20, 0xE3, 0x94}};
  // The entry point's table, read back from memory as an operating system reads it.
  auto published = [&]() -> std::vector<std::uint8_t> {
    // Follows the 64-bit address at offset 16 for the size at offset 12, so the comparison is
    // against memory rather than the table object.
    const auto* e = static_cast<const std::uint8_t*>(core_.ConfigurationTable(kSmbios3));
    if (e == nullptr) return {};
    std::uint8_t sum = 0;
    for (int i = 0; i < 0x18; ++i) sum = static_cast<std::uint8_t>(sum + e[i]);
    EXPECT_EQ(0, sum);
    EXPECT_EQ(0, std::memcmp(e, "_SM3_", 5));
    std::uint32_t size = 0;
    std::uint64_t address = 0;
    std::memcpy(&size, e + 12, 4);
    std::memcpy(&address, e + 16, 8);
    const auto* t = reinterpret_cast<const std::uint8_t*>(address);
    return std::vector<std::uint8_t>(t, t + size);
  };
  EFI_SMBIOS_HANDLE a = SMBIOS_HANDLE_PI_RESERVED, b = SMBIOS_HANDLE_PI_RESERVED;
  ASSERT_EQ(EFI_SUCCESS, Add(Structure(0, 24, {"Vendor"}), &a));
  // Add alone publishes nothing until Publish has run.
  EXPECT_EQ(nullptr, core_.ConfigurationTable(kSmbios3)) << "nothing is published before Publish";
  ASSERT_EQ(EFI_SUCCESS, table_.Publish());
  EXPECT_EQ(table_.StructureTable(), published());
  const EFI_PHYSICAL_ADDRESS first = table_.PublishedAddress();
  ASSERT_EQ(EFI_SUCCESS, Add(Structure(1, 27, {"Maker"}), &b));
  EXPECT_EQ(table_.StructureTable(), published());
  // After Publish each Add republishes, and the grown table lands at a new address.
  EXPECT_NE(first, table_.PublishedAddress());
  ASSERT_EQ(EFI_SUCCESS, table_.Protocol()->Remove(table_.Protocol(), a));
  EXPECT_EQ(table_.StructureTable(), published());
  // Remove republishes too, and the removed record is gone from both views.
  EXPECT_EQ(1u, table_.Records().size());
}

}  // namespace
}  // namespace sim
