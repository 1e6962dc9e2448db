// The health-table reader and the board record update over arbitrary tables, and the
// version elements taken from a firmware version HOB's payload: none may read or write
// outside the bytes given, whatever the lengths inside claim.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform_services/boot_health.h"
#include "platform_services/phat_layout.h"
#include "platform_services/phat_sources.h"
#include "sim/phat/phat_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The input as a version HOB payload in a block of exactly its size: whole elements
  // only, all inside the stated length and the payload.
  const std::vector<std::uint8_t> payload(data, data + size);
  const UINTN elementBytes = PhatHobVersionBytes(payload.data(), payload.size());
  if (elementBytes % kPhatVersionElementSize != 0) __builtin_trap();
  if (elementBytes != 0) {
    const std::size_t stated = payload[kVersionHobLength] | (payload[kVersionHobLength + 1] << 8);
    if (kVersionHobElements + elementBytes > stated || stated > size) __builtin_trap();
    volatile std::uint8_t sum = 0;
    for (UINTN i = 0; i < elementBytes; ++i) sum = sum + payload[kVersionHobElements + i];
  }

  std::string error;
  (void)sim::ReadPhat(std::span<const std::uint8_t>(data, size), &error);
  // The update trusts the table's Length as the firmware does for an installed table;
  // give it a table whose Length matches its size.
  if (size < 36 || size > 0x10000) return 0;
  std::vector<std::uint8_t> table(data, data + size);
  const std::uint32_t length = static_cast<std::uint32_t>(size);
  std::memcpy(table.data() + 4, &length, 4);
  (void)BoardHealthRecordUpdate(table.data(), BootTimeAverage{12000000000ULL, 5}, 20000000000ULL);
  return 0;
}
