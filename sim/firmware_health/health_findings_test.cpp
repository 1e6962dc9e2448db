// Health data the health table cannot carry, named by device.
#include "sim/firmware_health/health_findings.h"

#include <gtest/gtest.h>

#include "sim/board/guid_text.h"

namespace sim {
namespace {

// Dereferences the parse result, so the text must parse.
const EFI_GUID kNicHealth = *ParseGuidText("A30DFF09-56BF-4622-A9E7-399B0A79E7C7");
// A type outside the finder's list: even a 0xFFFF-byte block of it yields no finding.
const EFI_GUID kVersions = *ParseGuidText("3FA018A3-CDAE-A0F9-A01F-E5AA331BBFC3");
// PciRoot(0x0)/Pci(0x1F,0x6): the first node's text "PciRoot(0x0)" takes 26 bytes.
const std::vector<std::uint8_t> kNicPath = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0,    0,    0,
                                            0,    0x01, 0x01, 0x06, 0x00, 0x06, 0x1F, 0x7F, 0xFF, 0x04, 0x00};

TEST(HealthFindings, DevicesWhoseHealthDataCannotBecomeARecord) {
  // The largest block that fits: 28 + 26 + (size - 28) = 0xFFFF.
  const std::size_t fits = 0xFFFF - 26;
  // A path whose first node gets no text, so the label falls back to the path's hex, as the
  // expected finding shows.
  const std::vector<std::uint8_t> nodeWithoutText = {0x01, 0x01, 0x02, 0x00, 0x7F, 0xFF, 0x04, 0x00};
  struct Case {
    const char* name;
    std::vector<std::uint8_t> path;
    EFI_GUID type;
    std::size_t size;
    std::string finding;  // empty: none
  };
  // Built with GuidToText so that the expected text follows the finder's own formatting.
  const std::string nic = "adapter 0 (PciRoot(0x0)/Pci(0x1F,0x6)): health data of type " + GuidToText(kNicHealth) +
                          " has no health record: ";
  const Case cases[] = {
      {"fits", kNicPath, kNicHealth, fits, ""},
      {"one byte too many", kNicPath, kNicHealth, fits + 1,
       nic + "65482 bytes of device data make a record of 65536 bytes, more than a record can hold"},
      {"shorter than the block header: never a record", kNicPath, kNicHealth, 27, ""},
      {"not a health type", kNicPath, kVersions, 0xFFFF, ""},
      {"no device path",
       {},
       kNicHealth,
       40,
       "adapter 0 (no device path): health data of type " + GuidToText(kNicHealth) +
           " has no health record: the adapter has no device path"},
      {"a first node without text", nodeWithoutText, kNicHealth, 40,
       "adapter 0 (device path 010102007FFF0400): health data of type " + GuidToText(kNicHealth) +
           " has no health record: the first node of its device path has no text"},
  };
  for (const Case& c : cases) {
    PlatformHealthDescription health;
    // One adapter holding one zero-filled block per case: only the path, type and size matter, so
    // every label reads "adapter 0".
    health.adapters.push_back({c.path, {{c.type, std::vector<std::uint8_t>(c.size, 0)}}});
    const std::vector<std::string> findings = UnwritableHealthRecords(health);
    // The streamed `findings.front()` is evaluated only when the expectation fails, that is, only
    // when findings is non-empty.
    if (c.finding.empty())
      EXPECT_TRUE(findings.empty()) << c.name << ": " << findings.front();
    else
      EXPECT_EQ(std::vector<std::string>{c.finding}, findings) << c.name;
  }
}

}  // namespace
}  // namespace sim
