/*
 * Builds little-endian PE and TE images in memory for tests from a spec and reports where each
 * part landed through a layout, so tests can corrupt chosen bytes afterwards. BuildPe sizes the
 * buffer first: headers, section table, raw data, trailing bytes, then an optional certificate at
 * the very end. It then writes the headers, section contents, certificate and debug directory into
 * it. BuildTe does the same for a stripped header, shifting raw offsets down by the stripped size.
 * Pe builds from a default spec and can apply an edit to the spec before building and another to
 * the bytes after.
 */
#include "image_auth_policy/test_image_builder.h"

#include <algorithm>
#include <cstring>

namespace testimg {

// Uses at(), so an offset past the buffer throws std::out_of_range instead of writing out of
// bounds; Put32 and Put64 inherit this through it.
void Put16(std::vector<std::uint8_t>& image, std::size_t offset, std::uint16_t value) {
  image.at(offset) = static_cast<std::uint8_t>(value);
  image.at(offset + 1) = static_cast<std::uint8_t>(value >> 8);
}

void Put32(std::vector<std::uint8_t>& image, std::size_t offset, std::uint32_t value) {
  Put16(image, offset, static_cast<std::uint16_t>(value));
  Put16(image, offset + 2, static_cast<std::uint16_t>(value >> 16));
}

void Put64(std::vector<std::uint8_t>& image, std::size_t offset, std::uint64_t value) {
  Put32(image, offset, static_cast<std::uint32_t>(value));
  Put32(image, offset + 4, static_cast<std::uint32_t>(value >> 32));
}

std::uint32_t Get32(const std::vector<std::uint8_t>& image, std::size_t offset) {
  return static_cast<std::uint32_t>(image.at(offset)) | (static_cast<std::uint32_t>(image.at(offset + 1)) << 8) |
         (static_cast<std::uint32_t>(image.at(offset + 2)) << 16) |
         (static_cast<std::uint32_t>(image.at(offset + 3)) << 24);
}

namespace {

void PutSectionHeader(std::vector<std::uint8_t>& image, std::size_t at, std::size_t index, const Section& s) {
  image.at(at) = '.';
  image.at(at + 1) = 's';
  // Only the last decimal digit of the index is used, so sections 3 and 13 get the same name.
  image.at(at + 2) = static_cast<std::uint8_t>('0' + index % 10);
  Put32(image, at + 8, s.virtualSize);
  Put32(image, at + 12, s.virtualAddress);
  Put32(image, at + 16, s.sizeOfRawData);
  Put32(image, at + 20, s.pointerToRawData);
  Put32(image, at + 36, 0x60000020);  // code, readable, executable
}

// Each 28-byte entry is zeroed and then given only its type, at offset 12.
void PutDebugEntries(std::vector<std::uint8_t>& image, std::size_t at, const std::vector<std::uint32_t>& types) {
  for (std::size_t i = 0; i < types.size(); ++i) {
    std::fill(image.begin() + at + 28 * i, image.begin() + at + 28 * (i + 1), 0);
    Put32(image, at + 28 * i + 12, types[i]);
  }
}

}  // namespace

std::vector<std::uint8_t> BuildPe(const PeSpec& spec, PeLayout* layout) {
  PeLayout l{};
  // Without a DOS header the PE signature starts the file, and peOffset is not used.
  l.pe = spec.dosHeader ? spec.peOffset : 0;
  // Past the 4-byte signature and the 20-byte file header.
  l.optional = l.pe + 24;
  const bool plus = spec.magic == 0x20B;
  // Fixed part of the optional header before the data directories: 112 bytes for the 0x20B magic
  // and 96 otherwise.
  const std::size_t headerSize = plus ? 112 : 96;
  l.directories = l.optional + headerSize;
  const std::size_t optionalSize = headerSize + 8 * spec.directoryCount;
  l.sectionTable = l.optional + optionalSize;

  // The file must hold sizeOfHeaders, the section table and every section's raw data, whichever
  // reaches furthest.
  std::size_t end = std::max<std::size_t>(spec.sizeOfHeaders, l.sectionTable + 40 * spec.sections.size());
  std::uint64_t imageEnd = spec.sizeOfHeaders;
  for (const Section& s : spec.sections) {
    end = std::max<std::size_t>(end, std::size_t{s.pointerToRawData} + s.sizeOfRawData);
    imageEnd = std::max<std::uint64_t>(imageEnd, std::uint64_t{s.virtualAddress} + s.virtualSize);
  }
  const std::size_t trailing = end;
  end += spec.trailingBytes;
  // The certificate goes after the trailing bytes, at the end of the file; an offset of 0 means
  // there is none.
  l.certificate = spec.certificateBytes != 0 ? end : 0;
  end += spec.certificateBytes;

  std::vector<std::uint8_t> image(end, 0);
  if (spec.dosHeader) {
    Put16(image, 0, 0x5A4D);
    Put32(image, 0x3C, static_cast<std::uint32_t>(l.pe));
  }
  Put32(image, l.pe, 0x00004550);
  Put16(image, l.pe + 4, spec.machine);
  Put16(image, l.pe + 6, static_cast<std::uint16_t>(spec.sections.size()));
  Put16(image, l.pe + 20, static_cast<std::uint16_t>(optionalSize));
  Put16(image, l.pe + 22, spec.characteristics);

  const std::size_t o = l.optional;
  Put16(image, o, spec.magic);
  if (plus) {
    Put64(image, o + 24, spec.imageBase);
  } else {
    Put32(image, o + 28, static_cast<std::uint32_t>(spec.imageBase));
  }
  Put32(image, o + 32, spec.sectionAlignment);
  Put32(image, o + 36, 0x200);  // FileAlignment
  // A section alignment of 0 is treated as 1, so SizeOfImage is then imageEnd unrounded; with
  // 0x1000 an imageEnd of 0x1234 rounds up to 0x2000.
  const std::uint64_t align = spec.sectionAlignment != 0 ? spec.sectionAlignment : 1;
  Put32(image, o + 56, static_cast<std::uint32_t>((imageEnd + align - 1) / align * align));
  Put32(image, o + 60, spec.sizeOfHeaders);
  Put32(image, o + 64, 0x5EC7C0DE);  // CheckSum: left out of the digest, so any value
  Put16(image, o + 68, spec.subsystem);
  // The directory count sits at the end of the fixed part, just before the directories at
  // l.directories.
  Put32(image, o + (plus ? 108 : 92), spec.directoryCount);

  for (std::size_t i = 0; i < spec.sections.size(); ++i) {
    const Section& s = spec.sections[i];
    PutSectionHeader(image, l.SectionHeader(i), i, s);
    std::fill(image.begin() + s.pointerToRawData, image.begin() + s.pointerToRawData + s.sizeOfRawData, s.fill);
  }
  std::fill(image.begin() + trailing, image.begin() + trailing + spec.trailingBytes, 0xD7);

  if (spec.certificateBytes != 0) {
    Put32(image, l.Directory(4), static_cast<std::uint32_t>(l.certificate));
    Put32(image, l.Directory(4) + 4, spec.certificateBytes);
    std::fill(image.begin() + l.certificate, image.end(), 0xCE);
    // Certificates shorter than 8 bytes keep only the 0xCE fill, with no header.
    if (spec.certificateBytes >= 8) {  // WIN_CERTIFICATE: length, revision 2.0, PKCS#7
      Put32(image, l.certificate, spec.certificateBytes);
      Put16(image, l.certificate + 4, 0x0200);
      Put16(image, l.certificate + 6, 0x0002);
    }
  }
  // The debug entries overwrite the start of the last section's raw data, and the directory points
  // at that section's virtual address.
  if (!spec.debugTypes.empty() && !spec.sections.empty()) {
    const Section& last = spec.sections.back();
    l.debugEntries = last.pointerToRawData;
    Put32(image, l.Directory(6), last.virtualAddress);
    Put32(image, l.Directory(6) + 4, static_cast<std::uint32_t>(28 * spec.debugTypes.size()));
    PutDebugEntries(image, l.debugEntries, spec.debugTypes);
  }
  if (layout != nullptr) *layout = l;
  return image;
}

std::vector<std::uint8_t> BuildTe(const TeSpec& spec, TeLayout* layout) {
  TeLayout l{};
  l.sectionTable = 40;
  // Raw offsets in the spec are given as in the PE file; the stripped bytes beyond the 40-byte TE
  // header shift them down, so with strippedSize 256 a section at raw 1024 lands at 1024 − 216 =
  // 808.
  const std::uint32_t adjust = spec.strippedSize > 40 ? spec.strippedSize - 40u : 0u;
  // The image is never shorter than 264 bytes, even with no sections.
  std::size_t end = std::max<std::size_t>(264, l.sectionTable + 40 * spec.sections.size());
  for (const Section& s : spec.sections)
    end = std::max<std::size_t>(end, std::size_t{s.pointerToRawData} - adjust + s.sizeOfRawData);

  std::vector<std::uint8_t> image(end, 0);
  Put16(image, 0, 0x5A56);
  Put16(image, 2, spec.machine);
  // The section count gets a single byte, so counts above 255 wrap.
  image[4] = static_cast<std::uint8_t>(spec.sections.size());
  image[5] = spec.subsystem;
  Put16(image, 6, spec.strippedSize);
  Put32(image, 12, spec.baseOfCode);
  Put64(image, 16, spec.imageBase);
  Put32(image, 24, spec.relocationAddress);
  Put32(image, 28, spec.relocationSize);
  for (std::size_t i = 0; i < spec.sections.size(); ++i) {
    const Section& s = spec.sections[i];
    PutSectionHeader(image, l.sectionTable + 40 * i, i, s);
    const std::size_t raw = s.pointerToRawData - adjust;
    std::fill(image.begin() + raw, image.begin() + raw + s.sizeOfRawData, s.fill);
  }
  if (!spec.debugTypes.empty() && !spec.sections.empty()) {
    const Section& last = spec.sections.back();
    l.debugEntries = last.pointerToRawData - adjust;
    // The debug directory's address and size sit at 32 and 36 of the TE header.
    Put32(image, 32, last.virtualAddress);
    Put32(image, 36, static_cast<std::uint32_t>(28 * spec.debugTypes.size()));
    PutDebugEntries(image, l.debugEntries, spec.debugTypes);
  }
  if (layout != nullptr) *layout = l;
  return image;
}

// Starts from PeSpec's default values; either edit may be empty and is then skipped.
std::vector<std::uint8_t> Pe(const std::function<void(PeSpec&)>& editSpec,
                             const std::function<void(std::vector<std::uint8_t>&, const PeLayout&)>& editBytes) {
  PeSpec spec;
  if (editSpec) editSpec(spec);
  PeLayout layout;
  std::vector<std::uint8_t> image = BuildPe(spec, &layout);
  if (editBytes) editBytes(image, layout);
  return image;
}

}  // namespace testimg
