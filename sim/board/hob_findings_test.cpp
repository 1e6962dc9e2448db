/*
 * Checks HobFindings on boards built from firmware version HOBs with chosen payload sizes and
 * stated lengths, and checks that the HOB number in a message counts only version HOBs.
 */
#include "sim/board/hob_findings.h"

#include <gtest/gtest.h>

#include "support/uefi/firmware_version_hob.h"

namespace sim {
namespace {

// A firmware version HOB of `size` payload bytes stating length `stated`.
GuidHob VersionHob(std::size_t size, std::uint16_t stated) {
  // The payload is all zero except the stated length, which is written low byte first at the place
  // HobFindings reads it.
  GuidHob h{kFirmwareVersionHobGuid, std::vector<std::uint8_t>(size, 0), std::nullopt};
  if (size < kVersionHobLength + 2) return h;  // no room for the length
  h.data[kVersionHobLength] = static_cast<std::uint8_t>(stated);
  h.data[kVersionHobLength + 1] = static_cast<std::uint8_t>(stated >> 8);
  return h;
}

TEST(HobFindings, VersionHobWithAPartialElement) {
  struct Case {
    std::string name;
    GuidHob hob;
    std::string finding;  // empty: none
  };
  // A stated length of 55 leaves 28 element bytes, exactly one element, and 83 leaves two; 27
  // leaves none; 40 payload bytes stating 74 run past the payload.
  const std::vector<Case> cases = {
      {"one whole element", VersionHob(55, 55), ""},
      {"two whole elements", VersionHob(83, 83), ""},
      {"no elements", VersionHob(27, 27), ""},
      {"19 bytes past one element", VersionHob(74, 74),
       "firmware version HOB 0: its 47 element bytes end in 19 that are not a whole 28-byte element; they are "
       "ignored"},
      {"stated length past the payload", VersionHob(40, 74), ""},
      {"payload too short for the length", VersionHob(3, 0), ""},
      {"another GUID", GuidHob{"0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0"_guid, std::vector<std::uint8_t>(74, 74), {}}, ""},
  };
  for (const Case& c : cases) {
    Board b;
    // Each case gets a board of its own, so a finding always names HOB 0.
    b.hobs.hobs = {c.hob};
    const std::vector<std::string> findings = HobFindings(b);
    if (c.finding.empty()) {
      EXPECT_TRUE(findings.empty()) << c.name;
    } else {
      ASSERT_EQ(1u, findings.size()) << c.name;
      EXPECT_EQ(c.finding, findings[0]) << c.name;
    }
  }
}

TEST(HobFindings, NamesEachVersionHobByItsPlaceAmongThem) {
  Board b;
  // The FV HOB between them is not counted, so the second version HOB is number 1. Its 60 stated
  // bytes leave 33 element bytes, and 33 % 28 is 5.
  b.hobs.hobs = {VersionHob(55, 55), FvHob{0xFF000000, 0x100000}, VersionHob(60, 60)};
  const std::vector<std::string> findings = HobFindings(b);
  ASSERT_EQ(1u, findings.size());
  // An rfind at position 0 returns 0 only when the message starts with this text.
  EXPECT_EQ(0u, findings[0].rfind("firmware version HOB 1: its 33 element bytes end in 5 ", 0)) << findings[0];
}

}  // namespace
}  // namespace sim
