/*
 * Turns the board file's "protocols" list into BoardProtocol values. Each entry gives a GUID and
 * either raw interface bytes (size plus sparse data) or "config_blocks". BlockTable assembles the
 * config blocks into a policy block table: a zeroed header, then each block's bytes, with the
 * sizes, GUIDs and count patched in little-endian. ParseProtocols rejects duplicate GUIDs across
 * the list.
 */
#include "sim/board/protocol_parser.h"

#include <cstring>

namespace sim {

namespace {

using board_json::Element;
using board_json::Fail;
using board_json::Fields;
using board_json::Json;
using board_json::ReadArray;
using board_json::ReadGuid;
using board_json::ReadSparse;
using board_json::ReadUnsigned;

// Largest interface: the block table's total size is a 16-bit field.
constexpr std::uint64_t kMaxInterfaceSize = 0xFFFF;

// Writes the low 16 bits of value in little-endian order. Higher bits are dropped, so callers keep
// the value within 0xFFFF.
void Put16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint64_t value) {
  bytes[at] = static_cast<std::uint8_t>(value);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

std::vector<std::uint8_t> BlockTable(const Json& list, const std::string& path) {
  const Json::array_t& blocks = ReadArray(list, path);
  // The table starts as a zeroed 36-byte header, and each block is appended after it.
  std::vector<std::uint8_t> table(kBlockTableHeaderSize, 0);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const std::string at = Element(path, i);
    const Fields f(blocks[i], at, {"guid", "size", "data"});
    const EFI_GUID guid = ReadGuid(f.Required("guid"), f.PathOf("guid"));
    const std::uint64_t size = ReadUnsigned(f.Required("size"), f.PathOf("size"), kMaxInterfaceSize);
    if (size < kConfigBlockHeaderSize) Fail(f.PathOf("size"), "must be at least 24 (the block header)");
    // The limit covers the running total, header included. For example, one block of 0xFFF0 bytes
    // gives 36 + 0xFFF0 = 0x10014, which exceeds the limit and fails.
    if (table.size() + size > kMaxInterfaceSize) Fail(f.PathOf("size"), "makes the table larger than 0xFFFF bytes");
    std::vector<std::uint8_t> block(size, 0);
    if (const Json* d = f.Optional("data")) {
      const SparseBytes runs = ReadSparse(*d, f.PathOf("data"), size);
      // Data runs must start at offset 24 or later, so the size and GUID written below are never
      // overwritten by file data.
      for (std::size_t r = 0; r < runs.size(); ++r)
        if (runs[r].offset < kConfigBlockHeaderSize)
          Fail(Element(f.PathOf("data"), r), "must not write the 24-byte block header");
      ApplySparse(runs, block);
    }
    Put16(block, kConfigBlockSizeAt, size);
    // The GUID is copied in its in-memory EFI_GUID layout.
    std::memcpy(block.data() + kConfigBlockGuidAt, &guid, sizeof guid);
    table.insert(table.end(), block.begin(), block.end());
  }
  // These two fields are patched last, once the final length is known. For example, blocks of 48
  // and 32 bytes give a total of 36 + 48 + 32 = 116 and a count of 2.
  Put16(table, kBlockTableTotalSizeAt, table.size());
  Put16(table, kBlockTableCountAt, blocks.size());
  return table;
}

}  // namespace

std::vector<BoardProtocol> ParseProtocols(const Json& value, const std::string& path) {
  std::vector<BoardProtocol> protocols;
  const Json::array_t& entries = ReadArray(value, path);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string at = Element(path, i);
    const Fields f(entries[i], at, {"guid", "size", "data", "config_blocks"});
    BoardProtocol p;
    p.guid = ReadGuid(f.Required("guid"), f.PathOf("guid"));
    const Json* blocks = f.Optional("config_blocks");
    if (blocks != nullptr) {
      // Only one form may be given. An entry that has both forms is refused, even when the
      // config_blocks list is empty.
      if (f.Optional("size") || f.Optional("data")) Fail(at, "gives either size and data or config_blocks");
      p.interface = BlockTable(*blocks, f.PathOf("config_blocks"));
    } else {
      const std::uint64_t size = ReadUnsigned(f.Required("size"), f.PathOf("size"), kMaxInterfaceSize);
      // A raw interface is 1 to 0xFFFF bytes long, zero-filled except where the sparse data
      // writes.
      if (size == 0) Fail(f.PathOf("size"), "must be at least 1");
      p.interface.assign(size, 0);
      if (const Json* d = f.Optional("data")) ApplySparse(ReadSparse(*d, f.PathOf("data"), size), p.interface);
    }
    // GUIDs are compared as parsed values, so two spellings that differ only in letter case count
    // as duplicates.
    for (std::size_t j = 0; j < protocols.size(); ++j)
      if (protocols[j].guid == p.guid) Fail(at, "duplicates " + Element(path, j) + " (same GUID)");
    protocols.push_back(std::move(p));
  }
  return protocols;
}

}  // namespace sim
