// Fuzzes the HOB search over arbitrary lists, against a plain walk written here: the same
// HOB is found, the walk through every HOB of the name visits the same HOBs with payloads
// inside the list, and nothing outside the list is read (the buffer ends exactly where
// the list's recorded end HOB ends, or where the input ends when that is earlier).
//
// Input: byte 0 picks the GUID searched for (the 16 bytes at one of eight places of the
// list, or a fixed one); bytes 1-2 the recorded end's offset (below 4096); the rest is the
// list, cut or zero-padded to end with the recorded end HOB's 8-byte header.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "support/frame/driver_frame.h"
#include "support/lib/lookup.h"
#include "support/uefi/guids.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// Every GUID HOB named `guid` inside [list, limit), walking as the description says.
std::vector<const std::uint8_t*> PlainFindAll(const std::uint8_t* list, const std::uint8_t* limit,
                                              const EFI_GUID& guid) {
  std::vector<const std::uint8_t*> found;
  if (limit - list < 56 || U16(list) != 1 || U16(list + 2) < 56 || U16(list + 2) > limit - list) return found;
  for (const std::uint8_t* at = list;;) {
    const std::uint16_t type = U16(at), length = U16(at + 2);
    if (type == 0xFFFF) return found;
    if (type == 4 && length >= 24 && std::memcmp(at + 8, &guid, 16) == 0) found.push_back(at);
    if (length % 8 != 0) return found;
    at += length;
    if (limit - at < 8 || U16(at + 2) < 8 || U16(at + 2) > limit - at) return found;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::size_t endOffset = U16(data + 1) % 4096;
  const std::size_t bufferSize = endOffset + 8;
  if (bufferSize < 56) return 0;
  std::vector<std::uint8_t> buffer(data + 3, data + size);
  buffer.resize(bufferSize, 0);
  std::uint8_t* list = buffer.data();
  const std::uint64_t end = reinterpret_cast<std::uint64_t>(list) + endOffset;
  std::memcpy(list + 48, &end, 8);

  EFI_GUID guid = "0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0"_guid;
  const std::size_t pick = 56 + 8 + (data[0] % 8) * 8;
  if (pick + 16 <= bufferSize) std::memcpy(&guid, list + pick, 16);

  EFI_CONFIGURATION_TABLE entry{kHobListGuid, list};
  EFI_SYSTEM_TABLE table{};
  table.NumberOfTableEntries = 1;
  table.ConfigurationTable = &entry;
  gST = &table;
  HobListCacheReset();
  const std::vector<const std::uint8_t*> expected = PlainFindAll(list, list + bufferSize, guid);
  const void* found = HobFindGuid(guid);
  Check(found == (expected.empty() ? nullptr : expected[0]));
  std::size_t seen = 0;
  HobPayload payload{};
  for (const void* at = HobNextGuid(guid, nullptr, &payload); at != nullptr; at = HobNextGuid(guid, at, &payload)) {
    Check(seen < expected.size() && at == expected[seen++]);
    Check(payload.data == expected[seen - 1] + 24 && payload.size == U16(expected[seen - 1] + 2) - 24u);
    Check(payload.data + payload.size <= list + bufferSize);
  }
  Check(seen == expected.size() && payload.data == nullptr);
  gST = nullptr;
  HobListCacheReset();
  return 0;
}
