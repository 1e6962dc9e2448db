// Reader of the ACPI platform health assessment table ("PHAT"): the header, the firmware
// version records and the firmware health records, every field bounds-checked against
// the table's stated and actual length. Used by tests and by the boot report, since the
// system's iasl dumps this table only as raw bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "support/uefi/guid.h"

namespace sim {

struct PhatVersionElement {
  EFI_GUID component{};
  std::uint64_t version = 0;
  std::uint32_t producer = 0;
};

struct PhatRecord {
  std::uint16_t type = 0;
  std::uint16_t length = 0;
  std::uint8_t revision = 0;
  std::size_t offset = 0;  // in the table
  // Type 0: the element count field and the elements.
  std::uint32_t element_count = 0;
  std::vector<PhatVersionElement> elements;
  // Type 1.
  std::uint8_t healthy = 0;
  EFI_GUID signature{};
  std::uint32_t data_offset = 0;
  std::u16string device_path;      // without the terminator
  std::vector<std::uint8_t> data;  // device-specific data
};

struct PhatTable {
  std::uint32_t length = 0;
  std::uint8_t revision = 0;
  bool checksum_ok = false;
  std::string oem_id, oem_table_id;
  std::uint32_t oem_revision = 0;
  std::string creator_id;
  std::uint32_t creator_revision = 0;
  std::vector<PhatRecord> records;
};

// Decodes `bytes`; empty with *error naming the first fault (wrong signature, a length
// past the bytes, a record running past the table, a count the record cannot hold, a
// device-path text without its terminator, a data offset outside its record).
std::optional<PhatTable> ReadPhat(std::span<const std::uint8_t> bytes, std::string* error);

// A readable listing of a decoded table.
void WritePhat(const PhatTable& table, std::ostream& out);

}  // namespace sim
