/*
 * Turns an image execution information table into report lines. Every length and offset the table
 * gives is checked against the span before it is read. The first record that does not fit, or
 * whose name is not terminated, adds one line saying so and stops the walk, and the lines gathered
 * up to then are returned.
 */
#include "sim/image_sources/execution_table_text.h"

namespace sim {

namespace {

std::uint64_t Le(std::span<const std::uint8_t> b, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(b[at + i]) << (8 * i);
  return v;
}

}  // namespace

// Layout: NumberOfImages (UINT64), then records of Action (UINT32), InfoSize (UINT32, the
// whole record), the image name (UTF-16, NUL-terminated), its device path and a
// signature list.
std::vector<std::string> ExecutionTableLines(std::span<const std::uint8_t> table) {
  std::vector<std::string> lines;
  if (table.size() < 8) return {"table shorter than its record count"};
  const std::uint64_t count = Le(table, 0, 8);
  lines.push_back(std::to_string(count) + " records");
  std::size_t at = 8;
  for (std::uint64_t i = 0; i < count; ++i) {
    // Each record must hold at least its 8-byte Action/InfoSize header. Since `at` only advances
    // by sizes already checked to fit, table.size() - at cannot wrap. Example: an 8-byte table
    // with a count of 1 gives "1 records", then "record 0 lies past the table's memory".
    if (table.size() - at < 8) {
      lines.push_back("record " + std::to_string(i) + " lies past the table's memory");
      break;
    }
    const std::uint32_t action = static_cast<std::uint32_t>(Le(table, at, 4));
    const std::uint64_t size = Le(table, at + 4, 4);
    // Ten bytes is the 8-byte header plus a 2-byte name terminator. A larger size must still end
    // within the span, because `at += size` moves on to the next record.
    if (size < 10 || size > table.size() - at) {
      lines.push_back("record " + std::to_string(i) + " has size " + std::to_string(size) + ", which does not fit");
      break;
    }
    std::string name;
    bool ended = false;
    // Only whole 16-bit units inside the record are read. Units from 0x80 up are shown as '?', so
    // the name line stays ASCII.
    for (std::size_t c = at + 8; c + 2 <= at + size; c += 2) {
      const auto ch = static_cast<char16_t>(Le(table, c, 2));
      if (ch == 0) {
        ended = true;
        break;
      }
      name.push_back(ch < 0x80 ? static_cast<char>(ch) : '?');
    }
    if (!ended) {
      lines.push_back("record " + std::to_string(i) + " has a name without its terminator");
      break;
    }
    lines.push_back("action " + std::to_string(action) + ", name \"" + name + "\"");
    at += size;
  }
  return lines;
}

}  // namespace sim
