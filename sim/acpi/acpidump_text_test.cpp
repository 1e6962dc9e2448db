// The strict reader of acpidump's text: what the writer of the boot artifacts writes reads
// back table for table, and every way a line or a table can be wrong is named with its
// line.
#include "sim/acpi/acpidump_text.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <sstream>

#include "sim/acpi/acpi_artifacts.h"
#include "sim/acpi/test_tables.h"

namespace sim {
namespace {

namespace t = acpi_test;
using Bytes = std::vector<std::uint8_t>;

// Byte 9 is the header's checksum: it is zeroed first so its old value stays out of the sum, then
// set to the byte that brings the whole table's sum to 0 modulo 256.
Bytes Valid(Bytes table) {
  table[9] = 0;
  table[9] = static_cast<std::uint8_t>(0x100 - t::Sum(table.data(), table.size()));
  return table;
}

// A revision-2 root pointer of 36 bytes. Byte 8 is computed over the first 20 bytes before byte 32
// is computed over all 36, since the extended sum includes byte 8.
Bytes Rsdp() {
  Bytes r(36, 0);
  std::memcpy(r.data(), "RSD PTR ", 8);
  std::memcpy(r.data() + 9, "TSTOEM", 6);
  r[15] = 2;
  r[20] = 36;
  r[24] = 0x40;
  r[8] = static_cast<std::uint8_t>(0x100 - t::Sum(r.data(), 20));
  r[32] = static_cast<std::uint8_t>(0x100 - t::Sum(r.data(), 36));
  return r;
}

// An RSDP, an XSDT, two SSDTs (one of a single short line), a FACS and a DSDT longer
// than 64 KiB, as the boot artifacts write them.
std::vector<DumpedTable> Sample() {
  // The FACS is used as t::Facs gives it, having no checksum. The DSDT of 0x10025 bytes takes
  // offsets past 0xFFFF, where the offset widens to five digits within the same 10-column prefix.
  return {{"RSDP", 0x000F0000, Rsdp()},
          {"XSDT", 0x7FFE1000, Valid(t::Table("XSDT", 44, 1))},
          {"SSDT", 0x7FFE2000, Valid(t::Table("SSDT", 100, 2))},
          {"FACS", 0x7FFF0000, t::Facs()},
          {"SSDT", 0x7FFE3000, Valid(t::Table("SSDT", 40, 3))},
          {"DSDT", 0x7FF00000, Valid(t::Table("DSDT", 0x10025, 4))}};
}

// The separating blank lines come back as empty strings, so Join(Lines(text)) rebuilds a text that
// ends in a newline.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

// The line number (from 1) of the first line that begins with `start`.
std::size_t LineOf(const std::vector<std::string>& lines, const std::string& start) {
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].rfind(start, 0) == 0) return i + 1;
  return 0;
}

TEST(AcpidumpText, WhatTheArtifactsWriteReadsBackTableForTable) {
  const std::vector<DumpedTable> sample = Sample();
  const std::string text = FormatAcpidump(sample);
  std::string error;
  const auto parsed = ParseAcpidump(text, "dump.txt", &error);
  ASSERT_TRUE(parsed) << error;
  ASSERT_EQ(sample.size(), parsed->size());
  const std::vector<std::string> lines = Lines(text);
  for (std::size_t i = 0; i < sample.size(); ++i) {
    EXPECT_EQ(sample[i].signature, (*parsed)[i].signature) << i;
    EXPECT_EQ(sample[i].address, (*parsed)[i].address) << i;
    EXPECT_EQ(sample[i].bytes, (*parsed)[i].bytes) << i;
    // Each table's line must name its own header line.
    EXPECT_EQ(0u, lines[(*parsed)[i].line - 1].rfind(sample[i].signature + " @ 0x", 0)) << i;
  }
  EXPECT_EQ(1u, (*parsed)[0].line);
  // The last table's bytes continue past offset 0xFFFF as acpidump writes them.
  EXPECT_NE(0u, LineOf(lines, "   10020: "));
  // Without the final newline, or the final blank line, the text still reads.
  EXPECT_TRUE(ParseAcpidump(text.substr(0, text.size() - 1), "dump.txt", &error)) << error;
  // Two characters less also cuts the newline of the DSDT's last data line, so the text ends
  // inside the table and Run finishes it there.
  EXPECT_TRUE(ParseAcpidump(text.substr(0, text.size() - 2), "dump.txt", &error)) << error;
}

// A 44-byte table ends with a 12-byte line: its hex slots are padded to 48 columns and its ASCII
// column holds only 12 characters.
TEST(AcpidumpText, ReadsWhatAcpidumpWrites) {
  // A table as acpidump prints it, its last line short and padded.
  const std::string text =
      "APIC @ 0x000000007AB4E000\n"
      "    0000: 41 50 49 43 2C 00 00 00 03 A8 44 45 4C 4C 20 20  APIC,.....DELL  \n"
      "    0010: 43 42 58 33 20 20 20 20 09 20 07 01 41 4D 49 20  CBX3    . ..AMI \n"
      "    0020: 13 00 01 00 00 00 E0 FE 01 00 00 00              ............\n"
      "\n";
  std::string error;
  const auto parsed = ParseAcpidump(text, "apic.txt", &error);
  ASSERT_TRUE(parsed) << error;
  ASSERT_EQ(1u, parsed->size());
  EXPECT_EQ("APIC", (*parsed)[0].signature);
  EXPECT_EQ(0x7AB4E000u, (*parsed)[0].address);
  EXPECT_EQ(44u, (*parsed)[0].bytes.size());
  // The bytes read sum to 0, as the table's checksum needs.
  EXPECT_EQ(0, t::Sum((*parsed)[0].bytes.data(), 44));
}

// Each case edits the sample's lines and returns the line the error must name (0: the
// text as a whole).
struct BadText {
  const char* name;
  std::function<std::size_t(std::vector<std::string>&)> edit;
  const char* message;  // how the error goes on after "dump.txt:LINE: "
};

class AcpidumpTextErrors : public ::testing::TestWithParam<BadText> {};

// Every error must start with "dump.txt:LINE: " followed by the case's message, and must hold no
// newline.
TEST_P(AcpidumpTextErrors, AreOneLineNamingTheFileAndLine) {
  std::vector<std::string> lines = Lines(FormatAcpidump(Sample()));
  const BadText& c = GetParam();
  const std::size_t line = c.edit(lines);
  std::string error;
  EXPECT_FALSE(ParseAcpidump(Join(lines), "dump.txt", &error));
  const std::string where = line == 0 ? "dump.txt: " : "dump.txt:" + std::to_string(line) + ": ";
  EXPECT_EQ(0u, error.rfind(where + c.message, 0)) << error;
  EXPECT_EQ(std::string::npos, error.find('\n')) << error;
}

// The sample's first SSDT (100 bytes: six full lines and one of 4 bytes) and the FACS.
const std::string kSsdt = "SSDT @ 0x000000007FFE2000";
// The sample has two SSDTs, so the first is found by its full header with the address.
std::size_t Ssdt(const std::vector<std::string>& l) { return LineOf(l, kSsdt); }
std::size_t Facs(const std::vector<std::string>& l) { return LineOf(l, "FACS @"); }
// Turns a line number counting from 1 into an index into the vector.
long Index(std::size_t line) { return static_cast<long>(line) - 1; }

INSTANTIATE_TEST_SUITE_P(
    Cases, AcpidumpTextErrors,
    ::testing::Values(BadText{"empty",
                              [](auto& l) {
                                // An empty text has no line to blame, so the error names only the
                                // file.
                                l.clear();
                                return std::size_t{0};
                              },
                              "no tables"},
                      BadText{"leading blank line",
                              [](auto& l) {
                                l.insert(l.begin(), "");
                                return std::size_t{1};
                              },
                              "a blank line where the first table header"},
                      BadText{"header with a lower-case address",
                              [](auto& l) {
                                // Still 25 characters with the marker in place, so it passes the
                                // shape check and fails on the digits.
                                l[Index(Ssdt(l))] = "SSDT @ 0x000000007ffe2000";
                                return LineOf(l, "SSDT @ 0x000000007ffe2000");
                              },
                              "the address is not 16 upper-case hex digits"},
                      BadText{"header with a short address",
                              [](auto& l) {
                                // Too short to pass as a header at all.
                                l[Index(Ssdt(l))] = "SSDT @ 0x7FFE2000";
                                return LineOf(l, "SSDT @ 0x7FFE2000");
                              },
                              "not a table header"},
                      BadText{"a line left out",
                              [](auto& l) {
                                const std::size_t s = Ssdt(l);
                                // Drops the SSDT's second data line; the line now in its place
                                // starts at 0x0020 while 0x0010 is due.
                                l.erase(l.begin() + Index(s + 2));
                                return s + 2;
                              },
                              "the bytes at offset 0x0010 were expected"},
                      BadText{"lower-case hex byte",
                              [](auto& l) {
                                const std::size_t s = Ssdt(l);
                                // Index 13 holds the line's second byte. The scan stops after the
                                // first byte, and the comparison fails at index 13, which is
                                // reported as column 14.
                                l[Index(s + 2)].replace(13, 2, "ab");
                                return s + 2;
                              },
                              "column 14: neither an upper-case hex byte"},
                      BadText{"ASCII column that disagrees",
                              [](auto& l) {
                                const std::size_t s = Ssdt(l);
                                std::string& line = l[Index(s + 2)];
                                // That full line is 10 + 48 + 1 + 16 = 75 characters, so its last
                                // character, swapped for one it is not, is column 75.
                                line.back() = line.back() == '#' ? '$' : '#';
                                return s + 2;
                              },
                              "column 75: the ASCII column does not match the bytes"},
                      BadText{"short line not padded",
                              [](auto& l) {
                                const std::size_t s = Ssdt(l);
                                // Line s+7 holds the SSDT's last 4 bytes (100 = 6 × 16 + 4).
                                // Removing one padding space shifts the ASCII column left, so
                                // index 58, where the separating space belongs, holds a byte's
                                // character: column 59.
                                l[Index(s + 7)].erase(24, 1);
                                return s + 7;
                              },
                              "column 59: neither an upper-case hex byte"},
                      BadText{"bytes after a short line",
                              [](auto& l) {
                                const std::size_t s = Ssdt(l);
                                // A copy of the first data line follows the short line; the
                                // short-line check runs before its offset is looked at.
                                l.insert(l.begin() + Index(s + 8), l[Index(s + 1)]);
                                return s + 8;
                              },
                              "bytes after a line of fewer than 16"},
                      BadText{"missing blank line between tables",
                              [](auto& l) {
                                // Removes the blank line above the FACS header, so the header is
                                // met while the SSDT's bytes are still being read.
                                l.erase(l.begin() + Index(Facs(l) - 1));
                                return Facs(l);
                              },
                              "a table header without the blank line"},
                      BadText{"two blank lines",
                              [](auto& l) {
                                const std::size_t f = Facs(l);
                                // The inserted blank line takes the FACS header's number, right
                                // after the blank line that already ended the SSDT.
                                l.insert(l.begin() + Index(f), "");
                                return f;
                              },
                              "a second blank line after a table"},
                      BadText{"table without bytes",
                              [](auto& l) {
                                const std::size_t f = Facs(l);
                                // Removes all four data lines of the FACS, so its header is
                                // followed directly by the blank line; the error names the header.
                                l.erase(l.begin() + Index(f + 1), l.begin() + Index(f + 5));
                                return f;
                              },
                              "the table has no bytes"},
                      BadText{"Length larger than the bytes",
                              [](auto& l) {
                                const std::size_t s = Ssdt(l);
                                // Drops the 4-byte last line, leaving 96 of 100 bytes; Finish
                                // names the header line.
                                l.erase(l.begin() + Index(s + 7));
                                return s;
                              },
                              "SSDT: Length 100 but 96 bytes"},
                      BadText{"checksum off",
                              [](auto& l) {
                                // Byte 0x10 of the SSDT, the 'T' of its OEM table ID, becomes 'U', in hex and ASCII.
                                const std::size_t s = Ssdt(l);
                                std::string& line = l[Index(s + 2)];
                                // Byte 0x10 is the first on that line, at index 10 in hex and 10 +
                                // 48 + 1 in ASCII. Both change so the line stays consistent and
                                // only the checksum breaks, by 1.
                                line.replace(10, 2, "55");
                                line[10 + 48 + 1] = 'U';
                                return s;
                              },
                              "SSDT: the checksum does not hold (the bytes sum to 0x01)"},
                      BadText{"signature unlike the header line",
                              [](auto& l) {
                                // Only the header line changes, so the bytes still begin "SSDT".
                                l[Index(Ssdt(l))].replace(0, 4, "SSDU");
                                return LineOf(l, "SSDU @");
                              },
                              "the header line names SSDU but the table's signature is \"SSDT\""},
                      BadText{"RSDP checksum off",
                              [](auto& l) {
                                // Byte 9, the first of the OEMID ('T'), becomes 'U'.
                                l[1].replace(10 + 9 * 3, 2, "55");
                                l[1][10 + 48 + 1 + 9] = 'U';
                                return std::size_t{1};
                              },
                              "RSDP: the checksum over its first 20 bytes does not hold"},
                      BadText{"FACS too short",
                              [](auto& l) {
                                // Length 16 and only the first line: the FACS is 16 bytes.
                                const std::size_t f = Facs(l);
                                // The new line states Length 0x10 and holds 16 bytes, so Length
                                // matches the size and only the FACS minimum of 64 fails.
                                l[Index(f + 1)] =
                                    "    0000: 46 41 43 53 10 00 00 00 00 00 00 00 00 00 00 00  FACS............";
                                l.erase(l.begin() + Index(f + 2), l.begin() + Index(f + 5));
                                return f;
                              },
                              "FACS: Length 16 is below 64"},
                      BadText{"carriage returns",
                              [](auto& l) {
                                // The carriage return ends the first line, the RSDP header.
                                l[0] += "\r";
                                return std::size_t{1};
                              },
                              "ends in a carriage return"}),
    [](const ::testing::TestParamInfo<BadText>& info) {
      // Test names may hold only letters, digits and underscores, so every other character becomes
      // '_'.
      std::string name;
      for (const char* p = info.param.name; *p != '\0'; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

}  // namespace
}  // namespace sim
