// Reading a firmware volume image: the volume header, its block map and checksum, every
// file header with its checksums, state and alignment, and the sections of each file.
// Any inconsistency ends the read with one error that names the byte offset at fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/uefi/guid.h"

namespace sim::fv {

struct Section {
  std::uint8_t type = 0;
  std::size_t offset = 0;              // of the section header, from the volume start
  std::span<const std::uint8_t> body;  // after the section header
};

struct FfsFile {
  EFI_GUID name{};
  std::uint8_t type = 0;
  std::uint8_t attributes = 0;
  std::size_t offset = 0;         // of the file header, from the volume start
  std::size_t size = 0;           // header included
  std::vector<Section> sections;  // empty for files that are not made of sections

  // Bytes of the file header: the larger form for a large file.
  std::size_t HeaderSize() const;
  const Section* Find(std::uint8_t section_type) const;
  // The user-interface name and the version section's text; empty when absent.
  std::string UiName() const;
  std::string VersionText() const;
};

struct BlockMapEntry {
  std::uint32_t blocks = 0;
  std::uint32_t length = 0;
};

struct FirmwareVolume {
  EFI_GUID file_system{};
  std::uint64_t length = 0;
  std::uint32_t attributes = 0;
  std::vector<BlockMapEntry> block_map;
  std::vector<FfsFile> files;  // pad and deleted files left out
};

// The spans in the result point into `bytes`. Null with *error set ("offset 0x...: ...")
// when the volume or any file in it is malformed.
std::optional<FirmwareVolume> ReadFirmwareVolume(std::span<const std::uint8_t> bytes, std::string* error);

// UTF-16LE text of a user-interface or version string, up to its NUL; other than ASCII
// shows as '?'. False when the bytes are not whole characters or lack the NUL.
bool DecodeUcs2(std::span<const std::uint8_t> bytes, std::string* text);

}  // namespace sim::fv
