// Arbitrary bytes as an image execution information table: the reader stays inside them
// whatever the record count, sizes and names claim.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "sim/image_sources/execution_table_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly the input, so that any read past it is caught.
  const std::vector<std::uint8_t> table(data, data + size);
  sim::ExecutionTableLines(std::span<const std::uint8_t>(table.data(), table.size()));
  return 0;
}
