/*
 * Decodes a byte span holding the platform health table into a PhatTable, and prints a decoded
 * table as text. ReadPhat checks the 36-byte header, the signature and the stated length, then
 * flags the checksum by summing every byte of the table. It walks records from offset 36, reads
 * each record's 5-byte header (type, length, revision), and passes type 0 and type 1 records, cut
 * to their own length, to ReadVersion or ReadHealth. Records of any other type keep only their
 * header fields. On failure ReadPhat returns empty with *error set, and the record readers'
 * messages end in the record's offset in the table.
 */
#include "sim/phat/phat_reader.h"

#include <cstring>
#include <iomanip>
#include <sstream>

#include "sim/trace/text.h"

namespace sim {

namespace {

// Reads `width` bytes at `at` as a little-endian value by starting at the highest byte and
// shifting each lower byte in, so bytes 34 12 at width 2 give 0x1234. It checks no bounds; every
// caller proves the length first.
std::uint64_t Le(std::span<const std::uint8_t> b, std::size_t at, int width) {
  std::uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | b[at + i];
  return v;
}

// Copies the GUID's bytes exactly as stored, with no byte swapping; the caller must have checked
// that the 16 bytes exist.
EFI_GUID GuidAt(std::span<const std::uint8_t> b, std::size_t at) {
  EFI_GUID g{};
  std::memcpy(&g, b.data() + at, sizeof(g));
  return g;
}

// Keeps the bytes as they are, padding included, so a space-padded "OEMID " keeps its trailing
// space.
std::string Chars(std::span<const std::uint8_t> b, std::size_t at, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(b.data() + at), n);
}

bool Fail(std::string* error, const std::string& what, std::size_t at) {
  *error = what + " at offset " + std::to_string(at);
  return false;
}

// Layout: the element count is at offset 8, then 28-byte elements from offset 12, each a 16-byte
// GUID, an 8-byte version and a 4-byte producer.
bool ReadVersion(std::span<const std::uint8_t> r, std::size_t at, PhatRecord* rec, std::string* error) {
  if (r.size() < 12) return Fail(error, "version record shorter than 12 bytes", at);
  rec->element_count = static_cast<std::uint32_t>(Le(r, 8, 4));
  // Dividing the room left by 28 avoids overflowing 12 + 28 * count. A 40-byte record holds (40 -
  // 12) / 28 = 1 element, so a count of 2 is refused.
  if (rec->element_count > (r.size() - 12) / 28) return Fail(error, "version record too short for its count", at);
  for (std::uint32_t i = 0; i < rec->element_count; ++i) {
    const std::size_t e = 12 + 28 * static_cast<std::size_t>(i);
    rec->elements.push_back({GuidAt(r, e), Le(r, e + 16, 8), static_cast<std::uint32_t>(Le(r, e + 24, 4))});
  }
  return true;
}

bool ReadHealth(std::span<const std::uint8_t> r, std::size_t at, PhatRecord* rec, std::string* error) {
  if (r.size() < 28) return Fail(error, "health record shorter than 28 bytes", at);
  rec->healthy = r[7];
  rec->signature = GuidAt(r, 8);
  rec->data_offset = static_cast<std::uint32_t>(Le(r, 24, 4));
  // The data offset may equal the record size, which leaves the device-specific data empty.
  if (rec->data_offset < 28 || rec->data_offset > r.size())
    return Fail(error, "health record data offset outside the record", at);
  std::size_t i = 28;
  // Reads only whole 16-bit units that end before the data offset, and stops at the first zero
  // unit.
  for (; i + 1 < rec->data_offset; i += 2) {
    const char16_t c = static_cast<char16_t>(Le(r, i, 2));
    if (c == 0) break;
    rec->device_path.push_back(c);
  }
  // The loop ends here without a terminator only when it ran out of room. With data offset 32, 'A'
  // at 28 and zero at 30 break with i = 30 and pass; if 30 holds 'B', i reaches 32 and the record
  // fails.
  if (i + 1 >= rec->data_offset) return Fail(error, "device-path text without its terminator", at);
  rec->data.assign(r.begin() + rec->data_offset, r.end());
  return true;
}

// Keeps ASCII units and writes '?' for every other unit, so the output is plain ASCII.
std::string Utf8(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// Zero-padded upper-case hex, e.g. Hex(0x0100000D, 8) gives "0x0100000D".
std::string Hex(std::uint64_t v, int digits) {
  std::ostringstream o;
  o << "0x" << std::uppercase << std::hex << std::setw(digits) << std::setfill('0') << v;
  return o.str();
}

}  // namespace

std::optional<PhatTable> ReadPhat(std::span<const std::uint8_t> bytes, std::string* error) {
  if (bytes.size() < 36) {
    *error = "shorter than the 36-byte header";
    return std::nullopt;
  }
  if (std::memcmp(bytes.data(), "PHAT", 4) != 0) {
    *error = "signature is not PHAT";
    return std::nullopt;
  }
  PhatTable t;
  t.length = static_cast<std::uint32_t>(Le(bytes, 4, 4));
  // The length must cover the header and fit within the bytes given; any bytes past it are
  // ignored.
  if (t.length < 36 || t.length > bytes.size()) {
    *error = "Length " + std::to_string(t.length) + " outside the " + std::to_string(bytes.size()) + " bytes";
    return std::nullopt;
  }
  std::span<const std::uint8_t> table = bytes.first(t.length);
  std::uint8_t sum = 0;
  // The table's bytes must sum to zero modulo 256. A bad sum is only recorded in checksum_ok and
  // does not stop decoding.
  for (std::uint8_t b : table) sum = static_cast<std::uint8_t>(sum + b);
  t.checksum_ok = sum == 0;
  t.revision = table[8];
  t.oem_id = Chars(table, 10, 6);
  t.oem_table_id = Chars(table, 16, 8);
  t.oem_revision = static_cast<std::uint32_t>(Le(table, 24, 4));
  t.creator_id = Chars(table, 28, 4);
  t.creator_revision = static_cast<std::uint32_t>(Le(table, 32, 4));
  for (std::size_t at = 36; at < table.size();) {
    if (table.size() - at < 5) {
      *error = "record header past the table at offset " + std::to_string(at);
      return std::nullopt;
    }
    PhatRecord rec;
    rec.offset = at;
    rec.type = static_cast<std::uint16_t>(Le(table, at, 2));
    rec.length = static_cast<std::uint16_t>(Le(table, at + 2, 2));
    rec.revision = table[at + 4];
    // A length below 5 is refused: besides being shorter than the record header, a length of 0
    // would never move `at` forward.
    if (rec.length < 5 || rec.length > table.size() - at) {
      *error = "record length " + std::to_string(rec.length) + " outside the table at offset " + std::to_string(at);
      return std::nullopt;
    }
    std::span<const std::uint8_t> r = table.subspan(at, rec.length);
    bool ok = true;
    // Types other than 0 and 1 leave ok true and keep only the header fields.
    if (rec.type == 0) ok = ReadVersion(r, at, &rec, error);
    if (rec.type == 1) ok = ReadHealth(r, at, &rec, error);
    if (!ok) return std::nullopt;
    t.records.push_back(std::move(rec));
    at += r.size();
  }
  return t;
}

// One summary line for the table, then one line per record, with each version element on its own
// further-indented line.
void WritePhat(const PhatTable& t, std::ostream& out) {
  out << "PHAT: " << t.length << " bytes, revision " << int(t.revision) << ", checksum "
      << (t.checksum_ok ? "ok" : "BAD") << ", OEM \"" << t.oem_id << "\" \"" << t.oem_table_id << "\" revision "
      << t.oem_revision << ", creator \"" << t.creator_id << "\" " << Hex(t.creator_revision, 8) << "\n";
  for (const PhatRecord& r : t.records) {
    out << "  @" << r.offset << " type " << r.type << " length " << r.length << " revision " << int(r.revision);
    if (r.type == 0) {
      out << ": firmware versions, " << r.element_count << " element(s)\n";
      for (const PhatVersionElement& e : r.elements)
        out << "    " << GuidText(e.component) << " version " << Hex(e.version, 16) << " producer "
            << Hex(e.producer, 8) << "\n";
    } else if (r.type == 1) {
      out << ": health " << (r.healthy ? "healthy" : "UNHEALTHY") << ", " << GuidText(r.signature) << ", "
          << Utf8(r.device_path) << ", " << r.data.size() << " data byte(s) at " << r.data_offset << "\n";
    } else {
      out << ": unknown record\n";
    }
  }
}

}  // namespace sim
