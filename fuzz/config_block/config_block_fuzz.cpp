// Fuzzes the configuration-block lookup over arbitrary block tables, against a plain walk
// written here: the same block is found, its header and the size the lookup gives it lie
// wholly inside the table's stated total size (the block's own size, clipped there), and
// nothing outside that size is read (the buffer is exactly that long).
//
// Input: byte 0 picks the GUID searched for (one of the GUIDs present in the input, or a
// fixed one); the rest is the table. The buffer handed to the lookup is the table cut or
// zero-padded to max(36, stated total size).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "hot_plug_padding/config_block.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

std::uint16_t U16(const std::vector<std::uint8_t>& t, std::size_t at) {
  return static_cast<std::uint16_t>(t[at] | (t[at + 1] << 8));
}

// The first block with `guid` whose header fits in the total size, visiting at most the
// stated count of blocks; SIZE_MAX when none.
std::size_t PlainWalk(const std::vector<std::uint8_t>& t, const EFI_GUID& guid) {
  const std::size_t total = U16(t, 2), count = U16(t, 30);
  std::size_t offset = 36;
  for (std::size_t i = 0; i < count && offset + 24 <= total; ++i) {
    if (std::memcmp(&t[offset + 8], &guid, 16) == 0) return offset;
    offset += U16(t, offset + 2);
  }
  return SIZE_MAX;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t pick = data[0];
  std::vector<std::uint8_t> table(data + 1, data + size);
  if (table.size() < 36) table.resize(36, 0);
  const std::size_t total = U16(table, 2);
  table.resize(total > 36 ? total : 36, 0);

  EFI_GUID guid = "196BF9E3-20D7-4B7B-89F9-31C27208C9B9"_guid;
  const std::size_t guidAt = 36 + pick;  // a GUID taken from the table when it has one there
  if (guidAt + 16 <= table.size()) std::memcpy(&guid, &table[guidAt], 16);

  void* block = nullptr;
  UINTN blockSize = 0;
  const EFI_STATUS status = ConfigBlockFind(table.data(), guid, &block, &blockSize);
  const std::size_t expected = PlainWalk(table, guid);
  if (expected == SIZE_MAX) {
    Check(status == EFI_NOT_FOUND && block == nullptr && blockSize == 0);
  } else {
    Check(status == EFI_SUCCESS && block == table.data() + expected);
    Check(expected + kConfigBlockHeaderSize <= total);
    Check(blockSize == std::min<std::size_t>(U16(table, expected + 2), total - expected));
    // Every byte the size covers can be read: a read past the buffer is a sanitizer error.
    volatile std::uint8_t sum = 0;
    for (UINTN i = 0; i < blockSize; ++i) sum = sum + static_cast<const std::uint8_t*>(block)[i];
  }
  return 0;
}
