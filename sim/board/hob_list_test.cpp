/*
 * Tests BuildHobList by walking the bytes it returns header by header and reading each HOB back as
 * its EFI struct at the offset the walk found. The cases cover: order and sizes for a board with
 * most HOB kinds, an empty board, ACPI tables before and after they have an RSDP, controller-port
 * records, and a GUID HOB with a stated length.
 */
#include "sim/board/hob_list.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/uefi/acpi_table_hob.h"
#include "support/uefi/controller_port_hob.h"
#include "support/uefi/hob.h"

namespace sim {
namespace {

template <class T>
T Read(const std::vector<std::uint8_t>& list, std::size_t offset) {
  // A read that would run past the list records a failure and returns a value-initialized T
  // instead of copying, so the test goes on without reading out of bounds.
  T v{};
  EXPECT_LE(offset + sizeof(T), list.size());
  if (offset + sizeof(T) <= list.size()) std::memcpy(&v, list.data() + offset, sizeof(T));
  return v;
}

// One header as Walk met it: where it starts, and the type and length it states.
struct HobSeen {
  std::size_t offset;
  std::uint16_t type;
  std::uint16_t length;
};

// Walks the list as a DXE consumer does, checking every length against what is left.
std::vector<HobSeen> Walk(const std::vector<std::uint8_t>& list) {
  std::vector<HobSeen> seen;
  std::size_t at = 0;
  while (at + sizeof(EFI_HOB_GENERIC_HEADER) <= list.size()) {
    const auto header = Read<EFI_HOB_GENERIC_HEADER>(list, at);
    seen.push_back({at, header.HobType, header.HobLength});
    // A length under 8 would not move past the header, and 0 would loop forever, so the walk
    // stops; a length that runs past the end stops it at the loop test.
    if (header.HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || header.HobLength < 8) break;
    at += header.HobLength;
  }
  return seen;
}

constexpr EFI_GUID kOwner = "11111111-2222-3333-4444-555555555555"_guid;
constexpr EFI_GUID kFvName = "3AAEF47D-0B49-4E00-8486-B38DB90470D5"_guid;
constexpr EFI_GUID kFileName = "D45FDD44-3713-4BAA-BF1F-0DE2D35896CC"_guid;
constexpr EFI_GUID kHobName = "74A81EAA-033C-4783-BE2B-848574A697B7"_guid;

// Holds a GUID HOB with a 5-byte payload, which needs padding, and one with an empty payload,
// which needs none, around one HOB of each fixed-size kind.
Board BoardWithEveryHob() {
  Board b;
  b.hobs.boot_mode = BOOT_ON_S3_RESUME;
  b.hobs.hobs = {
      GuidHob{kHobName, {0xAA, 0xBB, 0xCC, 0xDD, 0xEE}, std::nullopt},
      ResourceDescriptorHob{kOwner, EFI_RESOURCE_SYSTEM_MEMORY, 0x3C07, 0x100000, 0x7FF00000},
      FvHob{0xFF000000, 0x100000},
      Fv2Hob{0xFF800000, 0x500000, kFvName, kFileName},
      Fv3Hob{0xFFA00000, 0x1000, 0x5, true, kFvName, kFileName},
      GuidHob{kHobName, {}, std::nullopt},
  };
  return b;
}

TEST(HobList, LayoutFollowsBoardOrder) {
  constexpr std::uint64_t kPlacement = 0x20000000;
  const std::vector<std::uint8_t> list = BuildHobList(BoardWithEveryHob(), kPlacement);
  const std::vector<HobSeen> seen = Walk(list);

  // Offsets follow from these lengths: the GUID HOB at 56, the resource descriptor at 88, FV at
  // 136, FV2 at 160, FV3 at 216, the empty GUID HOB at 280 and the end HOB at 304, for 312 bytes
  // in all.
  const std::vector<std::pair<std::uint16_t, std::uint16_t>> expected = {
      {EFI_HOB_TYPE_HANDOFF, 56},
      {EFI_HOB_TYPE_GUID_EXTENSION, 32},  // 24 + 5 payload bytes, rounded up to 8
      {EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, 48},
      {EFI_HOB_TYPE_FV, 24},
      {EFI_HOB_TYPE_FV2, 56},
      {EFI_HOB_TYPE_FV3, 64},
      {EFI_HOB_TYPE_GUID_EXTENSION, 24},  // empty payload
      {EFI_HOB_TYPE_END_OF_HOB_LIST, 8},
  };
  ASSERT_EQ(seen.size(), expected.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].type, expected[i].first) << "HOB " << i;
    EXPECT_EQ(seen[i].length, expected[i].second) << "HOB " << i;
    EXPECT_EQ(seen[i].length % 8, 0) << "HOB " << i;
  }
  // The end HOB is last: nothing follows it.
  EXPECT_EQ(seen.back().offset + 8, list.size());

  const auto handoff = Read<EFI_HOB_HANDOFF_INFO_TABLE>(list, 0);
  EXPECT_EQ(handoff.Version, EFI_HOB_HANDOFF_TABLE_VERSION);
  EXPECT_EQ(handoff.BootMode, BOOT_ON_S3_RESUME);
  EXPECT_EQ(handoff.EfiMemoryBottom, kPlacement);
  // With the sizes above, EfiEndOfHobList is 0x20000000 + 304, and the three upper bounds are
  // 0x20000000 + 312.
  EXPECT_EQ(handoff.EfiEndOfHobList, kPlacement + seen.back().offset);
  EXPECT_EQ(handoff.EfiFreeMemoryBottom, kPlacement + list.size());
  EXPECT_EQ(handoff.EfiFreeMemoryTop, kPlacement + list.size());
  EXPECT_EQ(handoff.EfiMemoryTop, kPlacement + list.size());

  // GUID HOB: name at 8, payload at 24, padding zero.
  const std::size_t guidAt = seen[1].offset;
  EXPECT_EQ(Read<EFI_GUID>(list, guidAt + 8), kHobName);
  // Takes the payload up to the HOB's rounded end, so the three padding bytes after the five given
  // ones are checked too.
  const std::vector<std::uint8_t> payload(list.begin() + guidAt + kHobGuidPayloadOffset,
                                          list.begin() + guidAt + seen[1].length);
  EXPECT_EQ(payload, (std::vector<std::uint8_t>{0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0, 0, 0}));

  const auto resource = Read<EFI_HOB_RESOURCE_DESCRIPTOR>(list, seen[2].offset);
  EXPECT_EQ(resource.Owner, kOwner);
  EXPECT_EQ(resource.ResourceType, EFI_RESOURCE_SYSTEM_MEMORY);
  EXPECT_EQ(resource.ResourceAttribute, 0x3C07u);
  EXPECT_EQ(resource.PhysicalStart, 0x100000u);
  EXPECT_EQ(resource.ResourceLength, 0x7FF00000u);

  const auto fv = Read<EFI_HOB_FIRMWARE_VOLUME>(list, seen[3].offset);
  EXPECT_EQ(fv.BaseAddress, 0xFF000000u);
  EXPECT_EQ(fv.Length, 0x100000u);

  const auto fv2 = Read<EFI_HOB_FIRMWARE_VOLUME2>(list, seen[4].offset);
  EXPECT_EQ(fv2.BaseAddress, 0xFF800000u);
  EXPECT_EQ(fv2.FvName, kFvName);
  EXPECT_EQ(fv2.FileName, kFileName);

  const auto fv3 = Read<EFI_HOB_FIRMWARE_VOLUME3>(list, seen[5].offset);
  EXPECT_EQ(fv3.BaseAddress, 0xFFA00000u);
  EXPECT_EQ(fv3.AuthenticationStatus, 5u);
  EXPECT_EQ(fv3.ExtractedFv, 1);
  EXPECT_EQ(fv3.FvName, kFvName);
  EXPECT_EQ(fv3.FileName, kFileName);
}

TEST(HobList, EmptyBoardHasHandoffAndEndOnly) {
  const std::vector<std::uint8_t> list = BuildHobList(Board{}, 0x1000);
  const std::vector<HobSeen> seen = Walk(list);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].type, EFI_HOB_TYPE_HANDOFF);
  EXPECT_EQ(seen[1].type, EFI_HOB_TYPE_END_OF_HOB_LIST);
  // 56 bytes of hand-off HOB and 8 of end HOB.
  EXPECT_EQ(list.size(), 64u);
  EXPECT_EQ(Read<EFI_HOB_HANDOFF_INFO_TABLE>(list, 0).EfiEndOfHobList, 0x1000u + 56);
}

TEST(HobList, AcpiTablesBecomeTheHandOverHobOnceTheyArePlaced) {
  Board b;
  b.hobs.hobs = {AcpiTablesHob{.tables = {"dsdt.aml"}}, FvHob{0xFF000000, 0x1000}};
  // Not yet placed: no RSDP to hand over, so no HOB.
  std::vector<HobSeen> seen = Walk(BuildHobList(b, 0x1000));
  // Hand-off, FV and end: the ACPI entry with RSDP 0 leaves no trace.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].type, EFI_HOB_TYPE_FV);

  // With any nonzero RSDP, the same board emits the ACPI HOB in its board position, before the FV
  // HOB.
  std::get<AcpiTablesHob>(b.hobs.hobs[0]).rsdp = 0x4567'8000;
  const std::vector<std::uint8_t> list = BuildHobList(b, 0x1000);
  seen = Walk(list);
  ASSERT_EQ(seen.size(), 4u);
  ASSERT_EQ(seen[1].type, EFI_HOB_TYPE_GUID_EXTENSION);
  EXPECT_EQ(seen[1].length, 40);  // 24 + 12 payload bytes, rounded up to 8
  EXPECT_EQ(Read<EFI_GUID>(list, seen[1].offset + 8), kAcpiTableHobGuid);
  const std::size_t payload = seen[1].offset + kHobGuidPayloadOffset;
  EXPECT_EQ(list[payload + kAcpiTableHobRevisionOffset], kAcpiTableHobRevision);
  EXPECT_EQ(Read<std::uint16_t>(list, payload + kAcpiTableHobLengthOffset), kAcpiTableHobPayloadSize);
  EXPECT_EQ(Read<std::uint64_t>(list, payload + kAcpiTableHobRsdpOffset), 0x4567'8000u);
}

// The controller-port HOB: a 72-byte payload, records from payload byte 8, 32 bytes apart;
// a record the board does not give stays zero.
TEST(HobList, ControllerPortsBecomeTheControllerPortHob) {
  Board b;
  // The first HOB gives one record and the second gives two, so the first HOB's second record must
  // read as zeros.
  b.hobs.hobs = {ControllerPortsHob{{{1, 2, 3}}}, ControllerPortsHob{{{1, 1, 5}, {0x7F, 0xFE, 0xFF}}}};
  const std::vector<std::uint8_t> list = BuildHobList(b, 0x1000);
  const std::vector<HobSeen> seen = Walk(list);
  ASSERT_EQ(seen.size(), 4u);
  struct Expected {
    std::uint8_t record[2][3];
  };
  const Expected expected[] = {{{{1, 2, 3}, {0, 0, 0}}}, {{{1, 1, 5}, {0x7F, 0xFE, 0xFF}}}};
  for (std::size_t h = 0; h < 2; ++h) {
    const HobSeen& hob = seen[1 + h];
    ASSERT_EQ(hob.type, EFI_HOB_TYPE_GUID_EXTENSION);
    EXPECT_EQ(hob.length, 96);  // 24 + 72
    EXPECT_EQ(Read<EFI_GUID>(list, hob.offset + 8), kControllerPortHobGuid);
    const std::size_t payload = hob.offset + kHobGuidPayloadOffset;
    for (std::size_t i = 0; i < kControllerPortHobPayloadSize; ++i) {
      // For bytes before the records the unsigned subtraction wraps, but named is false there, so
      // the ternary never indexes with k. Byte 41, for one, gives k 1 and byte 1: the second
      // record's second byte.
      const std::size_t k = (i - kControllerPortRecordsOffset) / kControllerPortRecordSize;
      const std::size_t byte = (i - kControllerPortRecordsOffset) % kControllerPortRecordSize;
      const bool named = i >= kControllerPortRecordsOffset && byte < 3;
      EXPECT_EQ(list[payload + i], named ? expected[h].record[k][byte] : 0) << "HOB " << h << " byte " << i;
    }
  }
}

// A stated length goes into the header as given; the HOB still takes 24 + payload bytes
// rounded up to 8, so the HOBs after it stay where they would be.
TEST(HobList, StatedLengthIsWrittenAsGivenWithoutMovingLaterHobs) {
  Board b;
  b.hobs.hobs = {GuidHob{kHobName, {1, 2, 3, 4, 5}, 13}, FvHob{0xFF000000, 0x100000}};
  const std::vector<std::uint8_t> list = BuildHobList(b, 0x20000000);
  // The GUID HOB follows the 56-byte hand-off HOB, so its length field is at 58, its name at 64
  // and payload byte 4 at 84. Since 24 + 5 rounds to 32, the FV HOB sits at 88, whatever the
  // stated length of 13 says.
  EXPECT_EQ(Read<std::uint16_t>(list, 56 + 2), 13);
  EXPECT_EQ(Read<EFI_GUID>(list, 56 + 8), kHobName);
  EXPECT_EQ(list[56 + kHobGuidPayloadOffset + 4], 5);
  EXPECT_EQ(Read<std::uint16_t>(list, 56 + 32), EFI_HOB_TYPE_FV);
  EXPECT_EQ(Read<std::uint64_t>(list, 56 + 32 + 8), 0xFF000000u);
}

}  // namespace
}  // namespace sim
