/*
 * Runs the devpath command on fixed hexadecimal strings and compares the exit code and both output
 * streams exactly. One table covers successful conversions across the display-only, no-shortcuts
 * and first-node modes. The other gives each error its exact message and expects nothing on out.
 */
#include "sim/devpath_cmd/devpath_cmd.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

struct Outcome {
  int code;
  std::string out;
  std::string err;
};

// All flags default to off, so a plain call converts the whole path with shortcuts.
Outcome RunCommand(const std::string& hex, bool displayOnly = false, bool noShortcuts = false, bool firstNode = false) {
  std::ostringstream out;
  std::ostringstream err;
  const int code = sim::RunDevpathCommand(hex, displayOnly, noShortcuts, firstNode, out, err);
  return {code, out.str(), err.str()};
}

// A 12-byte node printed as PciRoot(0x0), then a 6-byte node whose last bytes 00 1C give
// Pci(0x1C,0x0), then the 4-byte end node 7F FF 04 00.
constexpr char kRootPort[] = "02 01 0C 00 D0 41 03 0A 00 00 00 00  01 01 06 00 00 1C  7F FF 04 00";
// VenMsg with the VT-100 GUID, then a UART node, then the end node.
constexpr char kConsole[] =
    "030A1400 6560A6DF19B4D3119A2D0090273FC14D 030E1300 00000000 00C2010000000000 08 01 01 7FFF0400";

TEST(DevpathCommand, PrintsOneLineInTheSelectedMode) {
  struct Case {
    const char* hex;
    bool displayOnly;
    bool noShortcuts;
    bool firstNode;
    const char* expected;
  };
  // An end node alone prints an empty line. Lower-case digits and unseparated groups parse the
  // same way as spaced upper-case pairs.
  const Case cases[] = {
      {kRootPort, false, false, false, "PciRoot(0x0)/Pci(0x1C,0x0)\n"},
      {kRootPort, true, true, false, "PciRoot(0x0)/Pci(0x1C,0x0)\n"},
      {kRootPort, false, false, true, "PciRoot(0x0)\n"},
      {"7fff0400", false, false, false, "\n"},
      {kConsole, false, false, false, "VenVt100()/Uart(115200,8,N,1)\n"},
      {kConsole, false, true, false, "VenMsg(DFA66065-B419-11D3-9A2D-0090273FC14D)/Uart(115200,8,N,1)\n"},
      {"0301 0800 00 01 0300 7FFF0400", false, false, false, "Ata(Primary,Slave,0x3)\n"},
      {"0301 0800 00 01 0300 7FFF0400", true, false, false, "Ata(0x3)\n"},
      // The first node alone need not be followed by an end node.
      {"0105 0800 02000000", false, false, true, "Ctrl(0x2)\n"},
      // File path text leaves the UTF-16 range it was given as UTF-8.
      {"0404 0800 E900 0000 7FFF0400", false, false, false, "\xC3\xA9\n"},
  };
  // Every case must exit 0 and leave err empty, with the hex string named in any failure.
  for (const Case& c : cases) {
    const Outcome o = RunCommand(c.hex, c.displayOnly, c.noShortcuts, c.firstNode);
    EXPECT_EQ(sim::kDevpathOk, o.code) << c.hex;
    EXPECT_EQ(c.expected, o.out) << c.hex;
    EXPECT_EQ("", o.err) << c.hex;
  }
}

TEST(DevpathCommand, BadInputGivesOneErrorLineAndExitTwo) {
  struct Case {
    const char* hex;
    bool firstNode;
    const char* expected;
  };
  // In "0101 4000 0000 7FFF0400" there are 10 bytes and the first node claims 0x40 = 64. "0101
  // 0600 001C" has a whole 6-byte node but nothing after it. With firstNode, "0101" has only 2
  // bytes.
  const Case cases[] = {
      {"7F FF 04 0G", false, "devpath: bad hex: 'G' at position 10 is not a hexadecimal digit\n"},
      {"7F FF 4 00", false, "devpath: bad hex: '4' at position 6 has an odd number of digits\n"},
      {"   ", false, "devpath: no bytes given\n"},
      {"", true, "devpath: no bytes given\n"},
      {"0101 0300 7FFF0400", false,
       "devpath: malformed device path: node at offset 0 has length 3, below its 4-byte header\n"},
      {"0101 4000 0000 7FFF0400", false,
       "devpath: malformed device path: node at offset 0 has length 64 but only 10 bytes remain\n"},
      {"0101 0600 001C", false, "devpath: malformed device path: no end node (7F FF) within the 6 bytes given\n"},
      {"0101 0600 00", true, "devpath: malformed device path: node at offset 0 has length 6 but only 5 bytes remain\n"},
      {"0101 0000", true, "devpath: malformed device path: node at offset 0 has length 0, below its 4-byte header\n"},
      {"0101", true, "devpath: malformed device path: 2 bytes given, fewer than a 4-byte node header\n"},
  };
  // Every case must exit 2 and leave out empty.
  for (const Case& c : cases) {
    const Outcome o = RunCommand(c.hex, false, false, c.firstNode);
    EXPECT_EQ(sim::kDevpathBadInput, o.code) << c.hex;
    EXPECT_EQ("", o.out) << c.hex;
    EXPECT_EQ(c.expected, o.err) << c.hex;
  }
}

}  // namespace
