/*
 * Reads acpidump's text back into tables and writes the data lines of that text. Parser takes one
 * line at a time through three states: expecting a header, expecting a table's first data line,
 * and reading data lines until a blank line ends the table. Each data line's bytes are rendered
 * again with AcpidumpDataLine and compared character by character, so only exact acpidump output
 * passes. When a table ends, Finish checks its size, signature and checksums; the first error is
 * kept with its line and formatted once by Failed.
 */
#include "sim/acpi/acpidump_text.h"

#include <cstdio>
#include <cstring>

#include "sim/acpi/sim_memory.h"
#include "sim/util/read_file.h"
#include "support/uefi/acpi.h"

namespace sim {

namespace {

// 16 bytes per line as "XX " triples make the hex area 48 columns; a header is 4 signature
// characters, " @ 0x" and 16 digits, 25 characters in all.
constexpr std::size_t kBytesPerLine = 16;
constexpr std::size_t kHexWidth = 3 * kBytesPerLine;
constexpr std::string_view kHeaderAt = " @ 0x";
constexpr std::size_t kHeaderLineSize = 4 + kHeaderAt.size() + 16;

// Width 8 with at least 4 digits, space-padded on the left: 0x10 gives "    0010: " and 0x10020
// gives "   10020: ", both 10 characters.
std::string OffsetText(std::size_t offset) {
  char text[32];
  std::snprintf(text, sizeof text, "%8.4zX: ", offset);
  return text;
}

// Zero-pads to `digits`: Hex(1) is "0x01", Hex(0x10, 4) is "0x0010".
std::string Hex(std::uint64_t v, int digits = 2) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(v));
  return text;
}

// Lower case is rejected; HexValue is only called on characters that have passed this test.
bool UpperHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
int HexValue(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }
bool Printable(unsigned char c) { return c >= 0x20 && c < 0x7F; }
// Checks the length and the " @ 0x" marker only, enough to name a header that turns up where bytes
// were due.
bool LooksLikeHeader(std::string_view line) {
  return line.size() == kHeaderLineSize && line.substr(4, kHeaderAt.size()) == kHeaderAt;
}

class Parser {
 public:
  Parser(std::string_view text, const std::string& name) : text_(text), name_(name) {}

  // Counts lines from 1; a last line without '\n' is still read, and a text ending in '\n' gives
  // no empty last line. A text that stops inside a table's bytes still has that table checked by
  // Finish; one that stops right after a header fails at that header.
  std::optional<std::vector<AcpidumpTable>> Run(std::string* error) {
    std::size_t at = 0;
    while (at < text_.size()) {
      const std::size_t end = text_.find('\n', at);
      const std::string_view line = text_.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
      ++line_;
      if (!Line(line)) return Failed(error);
      if (end == std::string_view::npos) break;
      at = end + 1;
    }
    if (state_ == State::kData && !Finish()) return Failed(error);
    if (state_ == State::kFirstData) {
      FailAt(tables_.back().line, "the table has no bytes");
      return Failed(error);
    }
    if (tables_.empty()) {
      FailAt(0, "no tables");
      return Failed(error);
    }
    return std::move(tables_);
  }

 private:
  enum class State { kHeader, kFirstData, kData };

  // Gives "NAME:LINE: problem", or "NAME: problem" when the line is 0.
  std::nullopt_t Failed(std::string* error) const {
    if (error != nullptr)
      *error = name_ + (problem_line_ != 0 ? ":" + std::to_string(problem_line_) : "") + ": " + problem_;
    return std::nullopt;
  }

  bool Fail(const std::string& problem) { return FailAt(line_, problem); }
  bool FailAt(std::size_t line, const std::string& problem) {
    problem_line_ = line;
    problem_ = problem;
    return false;
  }

  // The carriage return check comes before the state for every line. In kData a header-shaped line
  // is tested before the short-line rule, so a missing blank line after a short last line gets the
  // more telling message.
  bool Line(std::string_view line) {
    if (!line.empty() && line.back() == '\r') return Fail("ends in a carriage return (acpidump writes Unix line ends)");
    switch (state_) {
      case State::kHeader:
        if (line.empty())
          return Fail(tables_.empty() ? "a blank line where the first table header (\"SIG @ 0x...\") was expected"
                                      : "a second blank line after a table");
        return Header(line);
      case State::kFirstData:
        // A blank line straight after a header is blamed on the header's line.
        if (line.empty()) return FailAt(tables_.back().line, "the table has no bytes");
        return Data(line);
      case State::kData:
        if (line.empty()) {
          state_ = State::kHeader;
          return Finish();
        }
        if (LooksLikeHeader(line)) return Fail("a table header without the blank line that ends the table before it");
        if (last_short_) return Fail("bytes after a line of fewer than 16; a table's bytes end with a blank line");
        return Data(line);
    }
    return false;
  }

  // 16 digits fill exactly 64 bits, so the shifts cannot overflow; the header's line is kept for
  // errors Finish finds later.
  bool Header(std::string_view line) {
    if (line.size() != kHeaderLineSize || line.substr(4, kHeaderAt.size()) != kHeaderAt)
      return Fail("not a table header: \"SIG @ 0x\" and 16 hex digits expected");
    AcpidumpTable t;
    for (std::size_t i = 0; i < 4; ++i) {
      if (!Printable(static_cast<unsigned char>(line[i])))
        return Fail("the signature has a character that is not printable ASCII");
    }
    t.signature = std::string(line.substr(0, 4));
    for (char c : line.substr(4 + kHeaderAt.size())) {
      if (!UpperHexDigit(c)) return Fail("the address is not 16 upper-case hex digits");
      t.address = (t.address << 4) | static_cast<std::uint64_t>(HexValue(c));
    }
    t.line = line_;
    tables_.push_back(std::move(t));
    state_ = State::kFirstData;
    last_short_ = false;
    return true;
  }

  // The expected prefix follows the bytes read so far: after 16 bytes the next line must begin "
  // 0010: ", so a dropped or repeated line fails here.
  bool Data(std::string_view line) {
    AcpidumpTable& t = tables_.back();
    const std::size_t offset = t.bytes.size();
    const std::string prefix = OffsetText(offset);
    if (line.substr(0, prefix.size()) != prefix) {
      if (LooksLikeHeader(line)) return Fail("a table header without the blank line that ends the table before it");
      return Fail("the bytes at offset " + Hex(offset, 4) + " were expected, as \"" + prefix + "...\"");
    }
    std::vector<std::uint8_t> bytes;
    std::size_t column = prefix.size();
    while (bytes.size() < kBytesPerLine && column + 3 <= line.size() && line[column + 2] == ' ' &&
           UpperHexDigit(line[column]) && UpperHexDigit(line[column + 1])) {
      bytes.push_back(static_cast<std::uint8_t>(HexValue(line[column]) << 4 | HexValue(line[column + 1])));
      column += 3;
    }
    if (bytes.empty()) return Fail("column " + std::to_string(column + 1) + ": no upper-case hex byte");
    // The rest of the line must equal what acpidump writes for the bytes taken. A mismatch before
    // index 59 (10 + 48 + 1) lies in the hex area or its padding, a later one in the ASCII column;
    // reported columns count from 1.
    const std::string expected = AcpidumpDataLine(offset, bytes);
    const std::size_t hexEnd = prefix.size() + kHexWidth + 1;
    for (std::size_t i = column; i < expected.size() || i < line.size(); ++i) {
      if (i < expected.size() && i < line.size() && expected[i] == line[i]) continue;
      if (i < hexEnd)
        return Fail("column " + std::to_string(i + 1) +
                    ": neither an upper-case hex byte and a space nor the padding to 48 columns");
      return Fail("column " + std::to_string(i + 1) + ": the ASCII column does not match the bytes");
    }
    t.bytes.insert(t.bytes.end(), bytes.begin(), bytes.end());
    last_short_ = bytes.size() < kBytesPerLine;
    state_ = State::kData;
    return true;
  }

  // The table just ended: its size, signature and checksums against its header. Errors
  // name its header line.
  bool Finish() {
    const AcpidumpTable& t = tables_.back();
    const auto Bad = [&t, this](const std::string& problem) { return FailAt(t.line, problem); };
    const std::vector<std::uint8_t>& b = t.bytes;
    const std::string sig = t.signature;
    // The root pointer has no common header: it must begin "RSD PTR " and its first 20 bytes must
    // sum to 0. From revision 2 its Length field must give its size and a second sum over all of
    // it must hold; a revision-2 pointer too short to hold Length gets length 0, which never
    // matches.
    if (sig == "RSDP") {
      if (b.size() < acpi::kRsdpSize1 || std::memcmp(b.data(), "RSD PTR ", 8) != 0)
        return Bad("RSDP: " + std::to_string(b.size()) + " bytes that do not begin a root pointer (\"RSD PTR \")");
      if (Sum8(std::span(b).first(acpi::kRsdpSize1)) != 0)
        return Bad("RSDP: the checksum over its first 20 bytes does not hold");
      const bool extended = b[acpi::kRsdpRevision] >= 2;
      const std::size_t length = extended && b.size() >= acpi::kRsdpLength + 4 ? Le32(b, acpi::kRsdpLength)
                                 : extended                                    ? 0
                                                                               : acpi::kRsdpSize1;
      if (length != b.size())
        return Bad("RSDP: " + std::to_string(b.size()) + " bytes, but its " +
                   (extended ? "Length says " + std::to_string(length) : std::string("revision 0 has 20")));
      if (extended && (length < acpi::kRsdpSize2 || Sum8(b) != 0))
        return Bad("RSDP: the extended checksum over its Length does not hold");
      return true;
    }
    if (b.size() < 8) return Bad(sig + ": " + std::to_string(b.size()) + " bytes, fewer than a signature and Length");
    if (std::memcmp(b.data(), sig.data(), 4) != 0)
      return Bad("the header line names " + sig + " but the table's signature is \"" +
                 std::string(b.begin(), b.begin() + 4) + "\"");
    // Length must equal the bytes read, so a table cut short by a missing line is caught.
    const std::uint32_t length = Le32(b, acpi::kHeaderLength);
    if (length != b.size())
      return Bad(sig + ": Length " + std::to_string(length) + " but " + std::to_string(b.size()) + " bytes");
    if (sig == "FACS") {
      if (length < acpi::kFacsMinSize) return Bad("FACS: Length " + std::to_string(length) + " is below 64");
      return true;  // a FACS has no checksum
    }
    if (length < acpi::kHeaderSize)
      return Bad(sig + ": Length " + std::to_string(length) + " is shorter than the 36-byte header");
    // Any table but a FACS must also have all its bytes, checksum included, sum to 0.
    if (const std::uint8_t sum = Sum8(b); sum != 0)
      return Bad(sig + ": the checksum does not hold (the bytes sum to " + Hex(sum) + ")");
    return true;
  }

  // Both refer to the caller's data, so a Parser must not outlive them; ParseAcpidump uses one
  // only as a temporary.
  std::string_view text_;
  const std::string& name_;
  std::size_t line_ = 0;
  State state_ = State::kHeader;
  bool last_short_ = false;
  std::vector<AcpidumpTable> tables_;
  std::string problem_;
  std::size_t problem_line_ = 0;  // 0: the text as a whole
};

}  // namespace

// Each line carries all 16 hex slots, blank for missing bytes, then one space and ASCII for the
// bytes present only: 4 bytes make 10 + 48 + 1 + 4 = 63 characters.
std::string AcpidumpDataLine(std::size_t offset, std::span<const std::uint8_t> bytes) {
  std::string text = OffsetText(offset);
  std::string ascii;
  char hex[4];
  for (std::size_t i = 0; i < kBytesPerLine; ++i) {
    if (i < bytes.size()) {
      std::snprintf(hex, sizeof hex, "%02X ", bytes[i]);
      text += hex;
      ascii += Printable(bytes[i]) ? static_cast<char>(bytes[i]) : '.';
    } else {
      text += "   ";
    }
  }
  return text + " " + ascii;
}

std::optional<std::vector<AcpidumpTable>> ParseAcpidump(std::string_view text, const std::string& name,
                                                        std::string* error) {
  return Parser(text, name).Run(error);
}

// A file that cannot be read is reported with the reader's reason; parse errors take the path as
// their name.
std::optional<std::vector<AcpidumpTable>> ReadAcpidumpFile(const std::filesystem::path& path, std::string* error) {
  std::vector<std::uint8_t> bytes;
  std::string why;
  if (!ReadWholeFile(path.string(), &bytes, &why)) {
    if (error != nullptr) *error = path.string() + ": " + why;
    return std::nullopt;
  }
  return ParseAcpidump(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), path.string(),
                       error);
}

}  // namespace sim
