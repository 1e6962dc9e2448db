/*
 * Tests AslSegmentLength, AslPathMeasure and AslPathToAml against tables of text and expected
 * results, all inside a host harness whose pool the conversions allocate from. For each text that
 * converts, the test checks the bytes, the trailing 0, and that the measured size is the byte
 * count plus one, and then frees the string with FreePool. The outstanding host allocations must
 * match the count taken before the loop, so any leaked result fails the test. A last step makes
 * allocations fail and expects null for a text that otherwise converts.
 */
#include "acpi_table_manager/aml/asl_path.h"

#include <gtest/gtest.h>

#include <string>

#include "sim/board/default_board.h"
#include "sim/testing/host_harness.h"
#include "support/frame/driver_frame.h"

namespace {

TEST(AslSegmentLength, ValidSegmentsAndWhereTheyEnd) {
  struct Case {
    const char* text;
    UINTN length;
  };
  // A segment ends at '.' or at the end of the text, so "pci0.LPCB" measures 4; a leading '\\' or
  // '^' is not a segment character and gives 0.
  const Case cases[] = {
      {"PCI0", 4},  {"pci0.LPCB", 4}, {"_SB", 3},  {"A", 1},
      {"a_9Z", 4},  {"123", 3},       {"1234", 0},  // four characters need a lead character first
      {"PCI01", 0}, {"", 0},          {".ABC", 0}, {"AB-C", 0},
      {"AB C", 0},  {"\\ABC", 0},     {"^ABC", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.length, AslSegmentLength(c.text)) << '"' << c.text << '"';
  EXPECT_EQ(0u, AslSegmentLength(nullptr));
}

TEST(AslPathToAml, ConvertsToNameStrings) {
  sim::testing::HostHarness h(sim::DefaultBoard());
  // Taken before any conversion; it is compared after the loop, so every returned string must go
  // back through FreePool.
  const std::size_t before = h.core().Outstanding("host").size();
  // "A" followed by 254 copies of ".A" gives exactly 255 segments, the largest count that
  // converts; appending ".B" below makes 256, which must fail.
  const std::string segs255 = [] {
    std::string s = "A";
    for (int i = 1; i < 255; ++i) s += ".A";
    return s;
  }();
  struct Case {
    std::string text;
    std::string aml;  // without the terminator; empty: does not convert
  };
  // '\\', then MultiNamePrefix '/', the count 3 and three padded upper-cased segments
  // "_SB_PCI0LPC_": 1 + 2 + 12 = 15 bytes.
  const Case cases[] = {
      {"\\_sb.pci0.lpc", std::string("\\/\x03_SB_PCI0LPC_", 15)},
      {"\\", std::string("\\", 1)},
      {"\\_SB", "\\_SB_"},
      {"^^ab", "^^AB__"},
      {"Ab.c", ".AB__C___"},
      {"123", "123_"},
      {segs255, std::string("/\xFF") +
                    [] {
                      std::string s;
                      for (int i = 0; i < 255; ++i) s += "A___";
                      return s;
                    }()},
      {segs255 + ".B", ""},  // 256 segments
      {"PCI01", ""},
      {"", ""},
      {"^", ""},
      {"A..B", ""},
      {"A.", ""},
      {".A", ""},
      {"^\\A", ""},
      {"\\^A", ""},
      {std::string(256, '^') + "A", ""},
      {std::string(255, '^') + "A", std::string(255, '^') + "A___"},
  };
  for (const Case& c : cases) {
    UINT8* aml = AslPathToAml(c.text.c_str());
    const UINTN measured = AslPathMeasure(c.text.c_str());
    if (c.aml.empty()) {
      EXPECT_EQ(nullptr, aml) << c.text;
      EXPECT_EQ(0u, measured) << c.text;
      continue;
    }
    ASSERT_NE(nullptr, aml) << c.text;
    EXPECT_EQ(c.aml.size() + 1, measured) << c.text;
    EXPECT_EQ(c.aml, std::string(reinterpret_cast<const char*>(aml), c.aml.size())) << c.text;
    EXPECT_EQ(0, aml[c.aml.size()]) << c.text;
    EXPECT_EQ(EFI_SUCCESS, gBS->FreePool(aml));
  }
  EXPECT_EQ(before, h.core().Outstanding("host").size());

  // While allocations fail, valid text must still come back as null; failing is stopped afterwards
  // so later tests can allocate.
  h.core().FailAllocationsAfter(0, 1);
  EXPECT_EQ(nullptr, AslPathToAml("\\_SB"));
  h.core().StopFailingAllocations();
}

}  // namespace
