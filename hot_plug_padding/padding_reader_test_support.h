// A reader of GetResourcePadding's answer written for the tests: it walks the buffer as a
// PCI bus driver does, as a list of ACPI QWORD address-space descriptors up to the end
// tag, and checks every fixed field on the way.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hot_plug_test {

struct QwordDescriptor {
  std::uint8_t resourceType;
  std::uint8_t generalFlags;
  std::uint8_t typeFlags;
  std::uint64_t granularity, rangeMinimum, rangeMaximum, translation, length;
};

struct PaddingAnswer {
  QwordDescriptor bus, memory, prefetchable, io;
};

inline std::uint64_t LittleEndian(const std::uint8_t* p, unsigned width) {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < width; ++i) v |= std::uint64_t{p[i]} << (8 * i);
  return v;
}

// Parses `size` bytes: QWORD descriptors (tag 0x8A, length 43) until an end tag
// (0x79) whose checksum byte is 0 ends the buffer exactly. Returns the descriptors, or an
// error text for the first thing that is not so.
inline std::vector<QwordDescriptor> ParseDescriptors(const std::uint8_t* buffer, std::size_t size, std::string* error) {
  std::vector<QwordDescriptor> out;
  std::size_t at = 0;
  while (at < size) {
    if (buffer[at] == 0x79) {
      if (at + 2 != size)
        *error = "end tag at " + std::to_string(at) + " is not the last two bytes";
      else if (buffer[at + 1] != 0)
        *error = "end tag checksum is not 0";
      return out;
    }
    if (buffer[at] != 0x8A) {
      *error = "unexpected tag at " + std::to_string(at);
      return out;
    }
    if (at + 3 > size || LittleEndian(buffer + at + 1, 2) != 43 || at + 46 > size) {
      *error = "bad QWORD descriptor length at " + std::to_string(at);
      return out;
    }
    const std::uint8_t* d = buffer + at;
    out.push_back({d[3], d[4], d[5], LittleEndian(d + 6, 8), LittleEndian(d + 14, 8), LittleEndian(d + 22, 8),
                   LittleEndian(d + 30, 8), LittleEndian(d + 38, 8)});
    at += 46;
  }
  *error = "no end tag";
  return out;
}

// The four descriptors in the order bus, memory, prefetchable, I/O, each of its resource
// type with the fields this platform leaves zero checked; nullopt (with a test failure)
// otherwise.
inline std::optional<PaddingAnswer> ReadPaddingAnswer(const void* buffer, std::size_t size = 186) {
  std::string error;
  const std::vector<QwordDescriptor> d = ParseDescriptors(static_cast<const std::uint8_t*>(buffer), size, &error);
  EXPECT_EQ("", error);
  EXPECT_EQ(4u, d.size());
  if (!error.empty() || d.size() != 4) return std::nullopt;
  const std::uint8_t types[] = {2, 0, 0, 1};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(types[i], d[i].resourceType) << "descriptor " << i;
    EXPECT_EQ(0, d[i].generalFlags) << "descriptor " << i;
    EXPECT_EQ(0u, d[i].rangeMinimum) << "descriptor " << i;
    EXPECT_EQ(0u, d[i].translation) << "descriptor " << i;
  }
  return PaddingAnswer{d[0], d[1], d[2], d[3]};
}

}  // namespace hot_plug_test
