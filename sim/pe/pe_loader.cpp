/*
 * Turns a PE32+ file into a loaded image in two steps. ParsePe reads the MS-DOS, COFF and optional
 * headers and the section table through Reader, whose reads fail rather than overrun. It checks
 * each field against the file and the declared image size before storing it in PeFile. PlacePe
 * takes that PeFile, the same file bytes and a buffer of exactly size_of_image bytes; it copies
 * headers and sections in and patches each relocation target by the load delta. PlacePe expects
 * the PeFile that ParsePe returned for those bytes.
 */
#include "sim/pe/pe_loader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace sim {

namespace {

// Field offsets. The MS-DOS header names the PE signature's file offset at 0x3C; the
// COFF file header follows the 4-byte signature; the PE32+ optional header follows it.
constexpr std::size_t kDosLfanew = 0x3C;
// COFF header offsets count from the byte after the 4-byte PE signature.
constexpr std::size_t kCoffHeaderSize = 20;
constexpr std::size_t kCoffMachine = 0;
constexpr std::size_t kCoffNumberOfSections = 2;
constexpr std::size_t kCoffSizeOfOptionalHeader = 16;
constexpr std::size_t kCoffCharacteristics = 18;
constexpr std::uint16_t kRelocsStripped = 0x0001;
constexpr std::uint16_t kMagicPe32Plus = 0x20B;
// Optional header offsets follow the PE32+ layout from its start; the data directories begin at
// 112, with 8 bytes (RVA, size) per entry.
constexpr std::size_t kOptMagic = 0;
constexpr std::size_t kOptEntryPoint = 16;
constexpr std::size_t kOptImageBase = 24;
constexpr std::size_t kOptSectionAlignment = 32;
constexpr std::size_t kOptSizeOfImage = 56;
constexpr std::size_t kOptSizeOfHeaders = 60;
constexpr std::size_t kOptSubsystem = 68;
constexpr std::size_t kOptNumberOfRvaAndSizes = 108;
constexpr std::size_t kOptDirectories = 112;
constexpr std::size_t kDirectoryCertificate = 4;
constexpr std::size_t kDirectoryBaseReloc = 5;
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::size_t kSectionVirtualSize = 8;
constexpr std::size_t kSectionVirtualAddress = 12;
constexpr std::size_t kSectionSizeOfRawData = 16;
constexpr std::size_t kSectionPointerToRawData = 20;
constexpr std::size_t kSectionCharacteristics = 36;
// Each relocation block starts with a 4-byte page RVA and a 4-byte block size, followed by 2-byte
// entries.
constexpr std::size_t kRelocBlockHeader = 8;

// Relocation types (the high 4 bits of each entry).
constexpr unsigned kRelAbsolute = 0;
// HIGHLOW patches 4 bytes and DIR64 8 bytes; ABSOLUTE entries are padding and are skipped.
constexpr unsigned kRelHighLow = 3;
constexpr unsigned kRelDir64 = 10;

// Little-endian reads that fail instead of reading past the end.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool Has(std::size_t offset, std::size_t length) const {
    // Written as a subtraction so that a huge offset plus length cannot wrap; offset == size with
    // length 0 is accepted.
    return offset <= bytes_.size() && length <= bytes_.size() - offset;
  }
  bool U16(std::size_t offset, std::uint16_t* out) const { return Get(offset, 2, out); }
  bool U32(std::size_t offset, std::uint32_t* out) const { return Get(offset, 4, out); }
  bool U64(std::size_t offset, std::uint64_t* out) const { return Get(offset, 8, out); }

 private:
  template <class T>
  bool Get(std::size_t offset, std::size_t width, T* out) const {
    if (!Has(offset, width)) return false;
    T v = 0;
    // Each byte is widened to T before the shift so higher bytes are not lost; bytes {0x34, 0x12}
    // read as U16 give 0x1234.
    for (std::size_t i = 0; i < width; ++i) v |= static_cast<T>(static_cast<T>(bytes_[offset + i]) << (8 * i));
    *out = v;
    return true;
  }
  std::span<const std::uint8_t> bytes_;
};

std::string Hex(std::uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
  return text;
}

// Sets *error and returns false, so a check can end in return Fail(...).
bool Fail(std::string* error, const std::string& why) {
  *error = why;
  return false;
}

}  // namespace

std::optional<PeFile> ParsePe(std::span<const std::uint8_t> file, std::string* error) {
  const Reader r(file);
  std::uint16_t mz = 0;
  std::uint32_t pe_offset = 0;
  // Both reads must succeed: the first two bytes and the 32-bit signature offset at 0x3C.
  if (!r.U16(0, &mz) || !r.U32(kDosLfanew, &pe_offset)) {
    *error = "truncated file: no MS-DOS header";
    return std::nullopt;
  }
  if (mz != 0x5A4D) {
    *error = "not a PE image: no MZ signature";
    return std::nullopt;
  }
  std::uint32_t signature = 0;
  if (!r.U32(pe_offset, &signature)) {
    *error = "truncated file: no PE signature at " + Hex(pe_offset);
    return std::nullopt;
  }
  if (signature != 0x00004550) {
    *error = "not a PE image: no PE signature at " + Hex(pe_offset);
    return std::nullopt;
  }
  // size_t arithmetic, so pe_offset + 4 cannot wrap at 32 bits.
  const std::size_t coff = std::size_t{pe_offset} + 4;
  PeFile pe;
  std::uint16_t sections = 0, opt_size = 0, magic = 0, characteristics = 0;
  // Has over the whole 20-byte header comes first, so the field reads inside it cannot fail.
  if (!r.Has(coff, kCoffHeaderSize) || !r.U16(coff + kCoffMachine, &pe.machine) ||
      !r.U16(coff + kCoffCharacteristics, &characteristics) || !r.U16(coff + kCoffNumberOfSections, &sections) ||
      !r.U16(coff + kCoffSizeOfOptionalHeader, &opt_size)) {
    *error = "truncated file: COFF header";
    return std::nullopt;
  }
  pe.relocs_stripped = (characteristics & kRelocsStripped) != 0;
  const std::size_t opt = coff + kCoffHeaderSize;
  if (!r.U16(opt + kOptMagic, &magic)) {
    *error = "truncated file: optional header";
    return std::nullopt;
  }
  // opt_size must reach the data directory array, so the fixed fields read below lie inside the
  // declared header.
  if (magic != kMagicPe32Plus || opt_size < kOptDirectories) {
    *error = "not a PE32+ image (optional header magic " + Hex(magic) + ")";
    return std::nullopt;
  }
  if (pe.machine != kPeMachineX64) {
    *error = "not an x64 image (machine " + Hex(pe.machine) + ")";
    return std::nullopt;
  }
  std::uint32_t directories = 0;
  // The whole declared optional header must be in the file, not only the fields read.
  if (!r.Has(opt, opt_size) || !r.U32(opt + kOptEntryPoint, &pe.entry_rva) ||
      !r.U64(opt + kOptImageBase, &pe.preferred_base) || !r.U32(opt + kOptSectionAlignment, &pe.section_alignment) ||
      !r.U32(opt + kOptSizeOfImage, &pe.size_of_image) || !r.U32(opt + kOptSizeOfHeaders, &pe.size_of_headers) ||
      !r.U16(opt + kOptSubsystem, &pe.subsystem) || !r.U32(opt + kOptNumberOfRvaAndSizes, &directories)) {
    *error = "truncated file: optional header";
    return std::nullopt;
  }
  // Bounds the buffer a caller allocates for PlacePe.
  if (pe.size_of_image == 0 || pe.size_of_image > kPeMaxImageSize) {
    *error = "image size " + Hex(pe.size_of_image) + " out of range";
    return std::nullopt;
  }
  // The headers are copied verbatim into the image, so they must fit in both the file and the
  // image.
  if (pe.size_of_headers > pe.size_of_image || !r.Has(0, pe.size_of_headers)) {
    *error = "truncated file: headers of " + Hex(pe.size_of_headers) + " bytes";
    return std::nullopt;
  }
  // A directory is read only when NumberOfRvaAndSizes lists it and the declared header holds its 8
  // bytes; otherwise its fields stay 0. Only the certificate entry's size, its second dword, is
  // kept.
  if (directories > kDirectoryCertificate && opt_size >= kOptDirectories + 8 * (kDirectoryCertificate + 1))
    r.U32(opt + kOptDirectories + 8 * kDirectoryCertificate + 4, &pe.certificate_size);
  if (directories > kDirectoryBaseReloc && opt_size >= kOptDirectories + 8 * (kDirectoryBaseReloc + 1)) {
    const std::size_t dir = opt + kOptDirectories + 8 * kDirectoryBaseReloc;
    r.U32(dir, &pe.reloc_rva);
    r.U32(dir + 4, &pe.reloc_size);
  }
  // Checked by subtraction to avoid overflow; PlacePe copies this range out of the image without
  // checking it again, so this check keeps that copy inside a size_of_image buffer.
  if (pe.reloc_size != 0 && (pe.reloc_rva > pe.size_of_image || pe.reloc_size > pe.size_of_image - pe.reloc_rva)) {
    *error = "relocation directory outside the image";
    return std::nullopt;
  }
  if (pe.entry_rva >= pe.size_of_image) {
    *error = "entry point " + Hex(pe.entry_rva) + " outside the image";
    return std::nullopt;
  }

  // The section table follows the optional header at its declared size, which may exceed the
  // fields read.
  const std::size_t table = opt + opt_size;
  // In size_t, 65535 sections × 40 bytes cannot overflow.
  if (!r.Has(table, std::size_t{sections} * kSectionHeaderSize)) {
    *error = "truncated file: section table";
    return std::nullopt;
  }
  for (std::size_t i = 0; i < sections; ++i) {
    const std::size_t h = table + i * kSectionHeaderSize;
    PeSection s;
    // The 8-byte name field need not end in a NUL; taking all 8 bytes and then cutting at the
    // first NUL gives up to 8 characters.
    s.name.assign(reinterpret_cast<const char*>(file.data() + h), 8);
    s.name.resize(std::strlen(s.name.c_str()));
    // These reads lie inside the 40-byte header that the table check covered, so their results
    // need no check.
    r.U32(h + kSectionVirtualSize, &s.virtual_size);
    r.U32(h + kSectionVirtualAddress, &s.rva);
    r.U32(h + kSectionSizeOfRawData, &s.raw_size);
    r.U32(h + kSectionPointerToRawData, &s.raw_offset);
    r.U32(h + kSectionCharacteristics, &s.characteristics);
    // A section without a virtual size occupies its raw size; only the bytes inside
    // the virtual size come from the file.
    const std::uint32_t span = s.virtual_size != 0 ? s.virtual_size : s.raw_size;
    // A section must start at or after the headers and end within size_of_image; the end is
    // checked by subtraction to avoid overflow.
    if (s.rva < pe.size_of_headers || s.rva > pe.size_of_image || span > pe.size_of_image - s.rva) {
      *error = "section " + s.name + " at " + Hex(s.rva) + " (" + Hex(span) + " bytes) outside the image";
      return std::nullopt;
    }
    // Storing the span and clamping raw_size means bytes beyond the virtual size are never copied:
    // virtual 0x100 with raw 0x200 copies 0x100 bytes.
    s.virtual_size = span;
    s.raw_size = std::min(s.raw_size, span);
    // A section with no raw bytes takes nothing from the file, so its raw_offset is not checked.
    if (s.raw_size != 0 && !r.Has(s.raw_offset, s.raw_size)) {
      *error = "truncated file: section " + s.name + " raw data at " + Hex(s.raw_offset) + " (" + Hex(s.raw_size) +
               " bytes)";
      return std::nullopt;
    }
    pe.sections.push_back(std::move(s));
  }
  return pe;
}

bool PlacePe(const PeFile& pe, std::span<const std::uint8_t> file, std::span<std::uint8_t> image,
             std::uint64_t load_base, std::string* error) {
  // Every later range check measures against this buffer, which must match size_of_image exactly.
  if (image.size() != pe.size_of_image) return Fail(error, "image buffer size differs from the image size");
  // Zero-filling first leaves gaps between sections and each section's tail past raw_size as zero.
  std::fill(image.begin(), image.end(), 0);
  if (pe.size_of_headers > file.size()) return Fail(error, "truncated file: headers");
  std::memcpy(image.data(), file.data(), pe.size_of_headers);
  for (const PeSection& s : pe.sections) {
    if (s.raw_size == 0) continue;
    // Checked again against the actual spans, since file need not be the one ParsePe read.
    if (s.raw_offset > file.size() || s.raw_size > file.size() - s.raw_offset || s.rva > image.size() ||
        s.raw_size > image.size() - s.rva)
      return Fail(error, "section " + s.name + " outside the file or the image");
    std::memcpy(image.data() + s.rva, file.data() + s.raw_offset, s.raw_size);
  }

  // Unsigned subtraction wraps when load_base is below the preferred base, and adding the wrapped
  // delta still lands right modulo 2^64. Preferred 0x10000 loaded at 0x20000 gives delta 0x10000,
  // so a DIR64 value 0x10100 becomes 0x20100.
  const std::uint64_t delta = load_base - pe.preferred_base;
  // With delta zero even a stripped image loads.
  if (delta != 0 && pe.relocs_stripped)
    return Fail(error, "image has its relocations stripped and cannot load away from its preferred base");
  // An image without relocation blocks has no absolute address to fix.
  if (pe.reloc_size == 0) return true;
  // The relocation blocks are the loaded image's .reloc data, copied first so that a
  // relocation aimed at the blocks themselves cannot change what is read next.
  const std::vector<std::uint8_t> relocs(image.begin() + pe.reloc_rva, image.begin() + pe.reloc_rva + pe.reloc_size);
  const Reader blocks(relocs);
  std::size_t at = 0;
  // Stops once fewer than 8 bytes remain; trailing bytes are ignored.
  while (at + kRelocBlockHeader <= pe.reloc_size) {
    std::uint32_t page = 0, block_size = 0;
    blocks.U32(at, &page);
    blocks.U32(at + 4, &block_size);
    // A size under 8 would not move at past its own header and would loop forever; a size past the
    // end would read outside the copy.
    if (block_size < kRelocBlockHeader || !blocks.Has(at, block_size))
      return Fail(error, "relocation block at " + Hex(pe.reloc_rva + at) + " has a bad size " + Hex(block_size));
    // Entries fill the block after its header; an odd trailing byte is ignored.
    for (std::size_t e = at + kRelocBlockHeader; e + 2 <= at + block_size; e += 2) {
      std::uint16_t entry = 0;
      blocks.U16(e, &entry);
      const unsigned type = entry >> 12;
      // The low 12 bits are the offset inside the page whose RVA the block header names.
      const std::uint64_t target = std::uint64_t{page} + (entry & 0xFFF);
      std::size_t width = 0;
      if (type == kRelAbsolute) continue;
      if (type == kRelDir64)
        width = 8;
      else if (type == kRelHighLow)
        width = 4;
      else
        return Fail(error, "unknown relocation type " + std::to_string(type) + " at " + Hex(target));
      // Subtraction keeps the test free of overflow: target must lie in the image and width bytes
      // must fit in what remains.
      if (target > image.size() || width > image.size() - target)
        return Fail(error, "relocation at " + Hex(target) + " outside the image");
      std::uint8_t* p = image.data() + target;
      std::uint64_t v = 0;
      // Read, add and write back little-endian over width bytes; for HIGHLOW only the low 32 bits
      // of the sum are stored.
      for (std::size_t i = 0; i < width; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
      v += delta;
      for (std::size_t i = 0; i < width; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    // Each block size is at least 8, so at always advances.
    at += block_size;
  }
  return true;
}

}  // namespace sim
