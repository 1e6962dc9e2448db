// Loading a PE32+ firmware image the way a firmware image loader does: headers and
// sections copied to their relative addresses in a zero-filled image buffer, base
// relocations applied for the address the image actually got. Every field of the file
// is checked against the bytes that are there before it is used; a file that cannot
// be loaded gives an error naming the reason, never a read or write out of bounds.
// Layouts: Microsoft PE/COFF specification, "Optional Header", "Section Table" and
// "The .reloc Section".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sim {

struct PeSection {
  std::string name;  // up to 8 characters
  std::uint32_t rva = 0;
  std::uint32_t virtual_size = 0;  // bytes the section occupies in the loaded image
  std::uint32_t raw_offset = 0;
  std::uint32_t raw_size = 0;  // bytes copied from the file (the rest is zero-filled)
  std::uint32_t characteristics = 0;
  bool Executable() const { return (characteristics & 0x20000000u) != 0; }  // IMAGE_SCN_MEM_EXECUTE
};

struct PeFile {
  std::uint16_t machine = 0;
  std::uint16_t subsystem = 0;
  bool relocs_stripped = false;  // IMAGE_FILE_RELOCS_STRIPPED: loads only at its preferred base
  std::uint64_t preferred_base = 0;
  std::uint32_t entry_rva = 0;
  std::uint32_t size_of_image = 0;
  std::uint32_t size_of_headers = 0;
  std::uint32_t section_alignment = 0;
  std::uint32_t reloc_rva = 0;  // base relocation directory (0 when the image has none)
  std::uint32_t reloc_size = 0;
  std::uint32_t certificate_size = 0;  // the certificate table's (Authenticode signatures); 0: unsigned
  std::vector<PeSection> sections;
};

inline constexpr std::uint16_t kPeMachineX64 = 0x8664;
// Loaded images larger than this are refused rather than allocated.
inline constexpr std::uint32_t kPeMaxImageSize = 64u << 20;

// Reads the headers and the section table. Nullopt with *error set when the file is
// not a PE32+ image, is truncated, or a section lies outside the image.
std::optional<PeFile> ParsePe(std::span<const std::uint8_t> file, std::string* error);

// Copies the headers and sections into `image` (size_of_image bytes, loaded at
// `load_base`), zero-fills every byte the file does not supply and applies the base
// relocations for the difference between `load_base` and the preferred base. False
// with *error set on an unknown relocation type or a relocation outside the image;
// `image` is then in an unspecified state.
bool PlacePe(const PeFile& pe, std::span<const std::uint8_t> file, std::span<std::uint8_t> image,
             std::uint64_t load_base, std::string* error);

}  // namespace sim
