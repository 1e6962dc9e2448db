/*
 * Parses a packed table back into records: an 8-byte count, then for each record a 4-byte action,
 * its 4-byte total size, a NUL-terminated UTF-16 name, a device path sized by
 * RecordedDevicePathSize, and the signature list filling the rest.
 */
#include "image_auth_policy/test_execution_table.h"

#include <cstring>

#include "image_auth_policy/execution_info.h"

namespace testsig {

std::vector<ExecutionRecord> ReadExecutionTable(const void* table) {
  std::vector<ExecutionRecord> records;
  if (table == nullptr) return records;
  const auto* bytes = static_cast<const std::uint8_t*>(table);
  std::uint64_t count = 0;
  std::memcpy(&count, bytes, 8);
  std::size_t offset = 8;
  for (std::uint64_t i = 0; i < count; ++i) {
    ExecutionRecord r;
    const std::uint8_t* record = bytes + offset;
    std::memcpy(&r.action, record, 4);
    std::memcpy(&r.infoSize, record + 4, 4);
    std::size_t at = 8;
    for (;;) {
      char16_t c;
      std::memcpy(&c, record + at, 2);
      at += 2;
      if (c == 0) break;
      r.name.push_back(c);
    }
    const std::size_t pathSize = RecordedDevicePathSize(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(record + at));
    r.path.assign(record + at, record + at + pathSize);
    at += pathSize;
    r.list.assign(record + at, record + r.infoSize);
    records.push_back(r);
    // infoSize covers the whole record, header included, so it steps straight to the next record.
    offset += r.infoSize;
  }
  return records;
}

}  // namespace testsig
