// Builds small PE32, PE32+ and TE images byte by byte for tests and benchmarks. The
// defaults give a well-formed image; tests change one field at a time through the layout
// offsets returned with the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace testimg {

void Put16(std::vector<std::uint8_t>& image, std::size_t offset, std::uint16_t value);
void Put32(std::vector<std::uint8_t>& image, std::size_t offset, std::uint32_t value);
void Put64(std::vector<std::uint8_t>& image, std::size_t offset, std::uint64_t value);
std::uint32_t Get32(const std::vector<std::uint8_t>& image, std::size_t offset);

struct Section {
  std::uint32_t virtualAddress;
  std::uint32_t virtualSize;
  std::uint32_t pointerToRawData;
  std::uint32_t sizeOfRawData;
  std::uint8_t fill;  // every raw byte of the section holds this value
};

struct PeSpec {
  bool dosHeader = true;
  std::uint32_t peOffset = 0x80;  // with dosHeader; the PE signature is at 0 without one
  std::uint16_t machine = 0x8664;
  std::uint16_t magic = 0x20B;
  std::uint32_t directoryCount = 16;
  std::uint16_t characteristics = 0x0022;  // executable, large-address aware
  std::uint16_t subsystem = 11;
  std::uint64_t imageBase = 0x10000000;
  std::uint32_t sectionAlignment = 0x1000;
  std::uint32_t sizeOfHeaders = 0x400;
  std::vector<Section> sections = {{0x1000, 0x200, 0x400, 0x200, 0xA1}, {0x2000, 0x200, 0x600, 0x200, 0xB2}};
  std::uint32_t trailingBytes = 0;     // bytes 0xD7 after the last section's raw data
  std::uint32_t certificateBytes = 0;  // a certificate table after those, named by directory 4
  // Debug directory entries of these types at the start of the last section's raw data,
  // named by directory 6 (needs at least 7 directories).
  std::vector<std::uint32_t> debugTypes;
};

struct PeLayout {
  std::size_t pe;            // the "PE\0\0" signature
  std::size_t optional;      // the optional header
  std::size_t directories;   // data directory 0
  std::size_t sectionTable;  // first section header
  std::size_t certificate;   // the certificate table (0 when none)
  std::size_t debugEntries;  // the first debug directory entry (0 when none)
  std::size_t Directory(std::size_t index) const { return directories + 8 * index; }
  std::size_t SectionHeader(std::size_t index) const { return sectionTable + 40 * index; }
};

std::vector<std::uint8_t> BuildPe(const PeSpec& spec, PeLayout* layout = nullptr);

// A default PE32+ image with one change applied to its description and one to its bytes
// (either may be null).
std::vector<std::uint8_t> Pe(
    const std::function<void(PeSpec&)>& editSpec,
    const std::function<void(std::vector<std::uint8_t>&, const PeLayout&)>& editBytes = nullptr);

struct TeSpec {
  std::uint16_t machine = 0x8664;
  std::uint8_t subsystem = 11;
  std::uint16_t strippedSize = 0x188;  // bytes of the original headers the TE header replaces
  std::uint32_t baseOfCode = 0x400;
  std::uint64_t imageBase = 0x10000000;
  std::uint32_t relocationAddress = 0;
  std::uint32_t relocationSize = 0;
  // Offsets as in the unstripped image; the builder places the raw data at
  // pointerToRawData - (strippedSize - 40).
  std::vector<Section> sections = {{0x400, 0x200, 0x400, 0x200, 0xC3}};
  std::vector<std::uint32_t> debugTypes;  // entries at the start of the last section
};

struct TeLayout {
  std::size_t sectionTable;
  std::size_t debugEntries;  // 0 when none
};

std::vector<std::uint8_t> BuildTe(const TeSpec& spec, TeLayout* layout = nullptr);

}  // namespace testimg
