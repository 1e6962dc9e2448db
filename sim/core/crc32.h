// The CRC-32 of UEFI table headers and CalculateCrc32: the IEEE 802.3 polynomial,
// reflected, initial value and final XOR 0xFFFFFFFF.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/uefi/tables.h"

namespace sim {

std::uint32_t Crc32(const void* data, std::size_t size);

// Recomputes hdr->CRC32 over HeaderSize bytes with the field itself taken as zero.
void UpdateTableCrc(EFI_TABLE_HEADER* header);

}  // namespace sim
