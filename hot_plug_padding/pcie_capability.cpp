/*
 * Walks the capability list through the caller's byte reader and returns the offset of the PCI
 * Express capability, or 0 when there is none.
 */
#include "hot_plug_padding/pcie_capability.h"

namespace {

constexpr UINT16 kStatusLow = 0x06;
constexpr UINT8 kStatusCapabilityList = 1 << 4;
constexpr UINT16 kHeaderType = 0x0E;
constexpr UINT8 kHeaderTypeCardBus = 2;
constexpr UINT16 kCapabilityPointer = 0x34;
constexpr UINT16 kCardBusCapabilityPointer = 0x14;
constexpr UINT8 kLastHeaderOffset = 0x3F;

}  // namespace

UINT8 PcieCapabilityFind(const ConfigByteReader& reader) {
  if ((reader.read(reader.context, kStatusLow) & kStatusCapabilityList) == 0) return 0;
  // Bit 7 marks a multi-function device, so 0x81 still counts as header type 1.
  const bool cardBus = (reader.read(reader.context, kHeaderType) & 0x7F) == kHeaderTypeCardBus;
  // The low two bits are dropped, so a pointer of 0x43 is read as 0x40.
  UINT8 pointer = reader.read(reader.context, cardBus ? kCardBusCapabilityPointer : kCapabilityPointer) & 0xFC;
  for (UINTN step = 0; pointer != 0 && step < kCapabilityWalkLimit; ++step) {
    const UINT8 id = reader.read(reader.context, pointer);
    // A match at or below 0x3F lies inside the header and gives 0.
    if (id == kPcieCapabilityId) return pointer > kLastHeaderOffset ? pointer : 0;
    if (id == 0xFF) return 0;
    pointer = reader.read(reader.context, static_cast<UINT16>(pointer + 1));
  }
  return 0;
}
