// An uncompressed cpio archive in the "newc" format, as the Linux kernel unpacks an
// initrd and scans it for ACPI tables: directories, regular files and the trailer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct CpioEntry {
  std::string name;                // relative, without a leading "/": "bin/busybox"
  std::uint32_t mode = 0100644;    // file type and permission bits (040755 for a directory)
  std::vector<std::uint8_t> data;  // empty for a directory
};

std::vector<std::uint8_t> CpioArchive(const std::vector<CpioEntry>& entries);

}  // namespace sim
