/*
 * Collects trace records that firmware writes to a write-only window. A 4-byte header store opens
 * a record, stores of any width at offset 0 append payload bytes, and a 4-byte store at 0x30
 * closes it. Finish timestamps the record from the virtual clock, splits off the optional origin
 * GUID and 16-bit length the header announces, and names the first problem found.
 * WriteTraceRecords prints one line per record with the payload escaped.
 */
#include "sim/platform_hw/trace_channel.h"

#include <cstdio>
#include <cstring>

#include "sim/trace/text.h"

namespace sim {

namespace {

constexpr std::uint64_t kData = 0x00, kHeader = 0x10, kEnd = 0x30;
constexpr std::uint32_t kOriginFollows = 0xFF;
constexpr std::uint32_t kLengthFollows = 1u << 9;

}  // namespace

std::uint64_t TraceChannel::Read(std::uint64_t, std::uint8_t width) {
  return ComposeBytes(width, [](unsigned) -> std::uint8_t { return 0xFF; });  // write-only
}

void TraceChannel::Write(std::uint64_t offset, std::uint8_t width, std::uint64_t value) {
  if (offset == kHeader && width == 4) {
    if (open_) Finish();  // a header without the end store before it
    open_ = true;
    header_ = static_cast<std::uint32_t>(value);
    data_.clear();
  } else if (offset == kData && open_) {
    SplitBytes(width, value, [&](unsigned, std::uint8_t b) { data_.push_back(b); });
  } else if (offset == kEnd && width == 4 && open_) {
    Finish();
  }
}

void TraceChannel::Finish() {
  open_ = false;
  TraceRecord r;
  r.time_ns = clock_.Nanoseconds();
  r.header = header_;
  std::size_t at = 0;
  // Bits 23-16 equal to 0xFF announce a 16-byte origin GUID at the start of the data.
  r.has_origin = ((header_ >> 16) & 0xFF) == kOriginFollows;
  if (r.has_origin) {
    if (data_.size() < 16) {
      r.problem = "record ends inside its origin GUID";
      records_.push_back(r);
      return;
    }
    std::memcpy(&r.origin, data_.data(), 16);
    at = 16;
  }
  r.has_length = (header_ & kLengthFollows) != 0;
  if (r.has_length) {
    if (data_.size() < at + 2) {
      r.problem = "record ends inside its length";
      records_.push_back(r);
      return;
    }
    // The length is little-endian, so bytes 05 00 give 5.
    r.length = static_cast<std::uint16_t>(data_[at] | data_[at + 1] << 8);
    at += 2;
  }
  r.payload.assign(data_.begin() + static_cast<std::ptrdiff_t>(at), data_.end());
  // A mismatch still keeps the payload, and the record is stored with the problem named.
  if (r.has_length && r.payload.size() != r.length)
    r.problem = "length " + std::to_string(r.length) + " but " + std::to_string(r.payload.size()) + " payload bytes";
  records_.push_back(r);
}

void WriteTraceRecords(const std::vector<TraceRecord>& records, std::ostream& out) {
  for (const TraceRecord& r : records) {
    char head[64];
    std::snprintf(head, sizeof head, "%llu ns header 0x%08X ", static_cast<unsigned long long>(r.time_ns), r.header);
    out << head << (r.has_origin ? GuidText(r.origin) : std::string("-")) << " ";
    if (!r.problem.empty()) out << "[" << r.problem << "] ";
    out << "\"";
    for (unsigned char c : r.payload) {
      if (c == '\n') {
        out << "\\n";
      } else if (c == '\r') {
        out << "\\r";
      } else if (c == '\t') {
        out << "\\t";
      } else if (c == '"' || c == '\\') {
        out << '\\' << c;
      } else if (c < 0x20 || c >= 0x7F) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", c);
        out << hex;
      } else {
        out << c;
      }
    }
    out << "\"\n";
  }
}

}  // namespace sim
