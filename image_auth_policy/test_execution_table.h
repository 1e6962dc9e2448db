// Reads the image execution information table back for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsig {

struct ExecutionRecord {
  std::uint32_t action;
  std::uint32_t infoSize;
  std::u16string name;             // without terminator
  std::vector<std::uint8_t> path;  // as recorded
  std::vector<std::uint8_t> list;  // the signature list, empty when none
};

// The records of the table at `table` (null: none). The device path of each record is
// taken as `pathSize` bytes (the recorder's own rule).
std::vector<ExecutionRecord> ReadExecutionTable(const void* table);

}  // namespace testsig
