/*
 * Computes the table-driven reflected CRC-32 and stamps it into UEFI table headers, using a
 * 256-entry table built at compile time.
 */
#include "sim/core/crc32.h"

#include <array>

namespace sim {

namespace {

constexpr std::array<std::uint32_t, 256> MakeTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    // Eight shift-and-XOR rounds with the reflected polynomial give the remainder for one byte
    // value.
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kTable = MakeTable();

}  // namespace

std::uint32_t Crc32(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // With no input the start value is XORed straight back, so the CRC of zero bytes is 0.
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) crc = kTable[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

void UpdateTableCrc(EFI_TABLE_HEADER* header) {
  // Zeroing first keeps the stored CRC out of its own input.
  header->CRC32 = 0;
  header->CRC32 = Crc32(header, header->HeaderSize);
}

}  // namespace sim
