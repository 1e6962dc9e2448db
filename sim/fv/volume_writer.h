// Writing a firmware volume of DXE drivers: one file per driver holding its dependency
// expression, PE32 image, user-interface name and version sections, in a memory-mapped
// volume with erase polarity 1 and one block size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/uefi/guid.h"

namespace sim::fv {

struct DriverFile {
  EFI_GUID name{};
  std::string ui_name;
  std::vector<std::uint8_t> pe32;
  std::vector<std::uint8_t> depex;  // empty: no dependency section
  std::uint16_t build = 0;
  std::string version;
};

inline constexpr std::uint32_t kDefaultBlockSize = 0x1000;
// File data is placed on this boundary (one of the alignments the file attributes name).
inline constexpr std::uint32_t kDriverDataAlignment = 16;

// The volume image; false with *error set when a file is too large for a file header,
// the names are not ASCII or two files share a name.
bool WriteFirmwareVolume(const std::vector<DriverFile>& files, std::uint32_t block_size,
                         std::vector<std::uint8_t>* volume, std::string* error);

}  // namespace sim::fv
