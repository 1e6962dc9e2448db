// One channel of the hardware trace unit: master 72, channel 14, at 0xFE270380. A
// record is a 32-bit header store at +0x10, data stores of any width at +0x00 and a
// 32-bit end-of-record store at +0x30. The channel decodes each record: with origin
// field 0xFF (header bits 23-16) a 16-byte origin GUID comes first, with header bit 9 a
// 16-bit length, then the payload.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "sim/machine/devices.h"
#include "sim/machine/virtual_clock.h"
#include "support/uefi/guid.h"

namespace sim {

inline constexpr std::uint64_t kTraceChannelBase = 0xFE270380;
inline constexpr std::uint64_t kTraceChannelSize = 0x40;

struct TraceRecord {
  std::uint64_t time_ns = 0;
  std::uint32_t header = 0;
  bool has_origin = false;
  EFI_GUID origin{};
  bool has_length = false;
  std::uint16_t length = 0;
  std::string payload;
  std::string problem;  // empty when the record decodes cleanly
};

class TraceChannel : public MmioDevice {
 public:
  explicit TraceChannel(const VirtualClock& clock) : clock_(clock) {}
  std::uint64_t Read(std::uint64_t offset, std::uint8_t width) override;
  void Write(std::uint64_t offset, std::uint8_t width, std::uint64_t value) override;
  const std::vector<TraceRecord>& Records() const { return records_; }

 private:
  void Finish();

  const VirtualClock& clock_;
  bool open_ = false;
  std::uint32_t header_ = 0;
  std::vector<std::uint8_t> data_;
  std::vector<TraceRecord> records_;
};

// One line per record: time, origin GUID, and the payload with control characters
// escaped (\n, \r, \t, \xNN), or the problem found.
void WriteTraceRecords(const std::vector<TraceRecord>& records, std::ostream& out);

}  // namespace sim
