/*
 * Parses a firmware volume image and checks it in a single forward pass, stopping at the first
 * inconsistency. ReadFirmwareVolume first checks the volume header: signature, file system GUID,
 * revision, header length, 16-bit checksum and block map. It then walks the file headers from the
 * end of the header (or of the extended header) and checks each file's checksums, state and data
 * alignment. Files made of sections go to ReadSections. Every error goes through Fail, so each
 * message begins with "offset 0x...: ". The spans in the result point into the caller's bytes, and
 * the FfsFile helpers read those sections later.
 */
#include "sim/fv/volume_reader.h"

#include <algorithm>
#include <cstdio>

#include "sim/board/guid_text.h"
#include "sim/fv/ffs_layout.h"

namespace sim::fv {

namespace {

// Little-endian value of `width` bytes (at most 4) starting at `at`. Callers must check bounds
// first; for example, bytes 34 12 00 with width 3 give 0x1234.
std::uint32_t Le(std::span<const std::uint8_t> b, std::size_t at, std::size_t width) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v |= static_cast<std::uint32_t>(b[at + i]) << (8 * i);
  return v;
}

// Low 32-bit half first, then the high half shifted up.
std::uint64_t Le64(std::span<const std::uint8_t> b, std::size_t at) {
  return Le(b, at, 4) | (static_cast<std::uint64_t>(Le(b, at + 4, 4)) << 32);
}

// The first three fields are little-endian, and the last eight bytes are copied as stored.
EFI_GUID GuidAt(std::span<const std::uint8_t> b, std::size_t at) {
  EFI_GUID g{};
  g.Data1 = Le(b, at, 4);
  g.Data2 = static_cast<std::uint16_t>(Le(b, at + 4, 2));
  g.Data3 = static_cast<std::uint16_t>(Le(b, at + 6, 2));
  for (int i = 0; i < 8; ++i) g.Data4[i] = b[at + 8 + i];
  return g;
}

// Rounds up to a multiple of `alignment`, which must be nonzero: AlignUp(13, 8) = 16 and
// AlignUp(16, 8) = 16.
std::size_t AlignUp(std::size_t value, std::size_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// Always returns false, so callers can write `return Fail(...)`. A null `error` is allowed and
// only suppresses the message.
bool Fail(std::string* error, std::size_t offset, const std::string& what) {
  char at[32];
  std::snprintf(at, sizeof at, "offset 0x%zX: ", offset);
  if (error != nullptr) *error = at + what;
  return false;
}

std::string Hex(std::uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
  return text;
}

// Two ranges plus two single types; any other type makes ReadSections refuse the file.
bool KnownSectionType(std::uint8_t type) {
  return (type >= kSectionCompression && type <= kSectionDisposable) || (type >= kSectionPe32 && type <= kSectionRaw) ||
         type == kSectionPeiDepex || type == kSectionMmDepex;
}

// Only file types in this range get their sections parsed; other files keep an empty section list.
bool HasSections(std::uint8_t file_type) {
  return file_type >= kFileTypeFreeform && file_type <= kFileTypeMmCoreStandalone;
}

// The most significant set bit of the (polarity-corrected) state byte is the file's state.
std::uint8_t FileState(std::uint8_t stored, bool erase_polarity) {
  // Under erase polarity, unwritten bits read as 1, so the byte is inverted first. The loop then
  // keeps only the highest set bit, for example stored 0xF8 -> 0x07 -> 0x04, and yields 0 when no
  // bit is set.
  std::uint8_t state = erase_polarity ? static_cast<std::uint8_t>(~stored) : stored;
  std::uint8_t top = 0;
  for (std::uint8_t bit = 0x80; bit != 0; bit >>= 1)
    if ((state & bit) != 0) {
      top = bit;
      break;
    }
  return top;
}

// Walks the sections in [begin, end), the file's data, and appends each valid one to
// file->sections.
bool ReadSections(std::span<const std::uint8_t> fv, std::size_t begin, std::size_t end, FfsFile* file,
                  std::string* error) {
  std::size_t at = begin;
  while (at < end) {
    at = AlignUp(at, kSectionAlignment);
    // Padding after the last section, up to the alignment boundary, ends the walk instead of being
    // read as a header.
    if (at >= end) break;
    if (end - at < kSectionHeaderSize) return Fail(error, at, "section header runs past the end of its file");
    std::size_t size = Le(fv, at + kSectionSize, 3);
    std::size_t header = kSectionHeaderSize;
    // A 24-bit size of 0xFFFFFF means the real size is in the 32-bit extended field and the header
    // is the longer form. Room for that form is checked before reading it.
    if (size == 0xFFFFFF) {
      if (end - at < kSectionHeader2Size) return Fail(error, at, "section header runs past the end of its file");
      size = Le(fv, at + kSectionExtendedSize, 4);
      header = kSectionHeader2Size;
    }
    const std::uint8_t type = fv[at + kSectionType];
    // This also rejects a size of 0, which would otherwise leave `at` unchanged and loop forever.
    if (size < header) return Fail(error, at, "bad section length " + Hex(size) + " (shorter than its header)");
    // Comparing against end - at, rather than computing at + size, cannot overflow.
    if (size > end - at)
      return Fail(error, at, "bad section length " + Hex(size) + ": the section runs past the end of its file");
    if (!KnownSectionType(type)) return Fail(error, at, "unknown section type " + Hex(type));
    Section s;
    s.type = type;
    s.offset = at;
    s.body = fv.subspan(at + header, size - header);
    // Allows at most one depex section of each kind per file. Find only sees sections already
    // pushed, so a DXE depex and a PEI depex may still share a file.
    if ((type == kSectionDxeDepex || type == kSectionPeiDepex || type == kSectionMmDepex) &&
        file->Find(type) != nullptr)
      return Fail(error, at, "second dependency section in one file");
    std::string text;
    // The decoded text is used only to validate the section and is then discarded.
    if (type == kSectionUserInterface && !DecodeUcs2(s.body, &text))
      return Fail(error, at, "user-interface section is not a NUL-terminated UTF-16 string");
    // A version body is a 2-byte little-endian build number followed by the UTF-16 string.
    if (type == kSectionVersion && (s.body.size() < 2 || !DecodeUcs2(s.body.subspan(2), &text)))
      return Fail(error, at, "version section is not a build number and a NUL-terminated UTF-16 string");
    file->sections.push_back(s);
    at += size;
  }
  return true;
}

}  // namespace

std::size_t FfsFile::HeaderSize() const {
  return (attributes & kFfsAttribLargeFile) != 0 ? kFfsHeader2Size : kFfsHeaderSize;
}

// Returns the first section of that type. The pointer lives in `sections` and is invalid once that
// vector changes.
const Section* FfsFile::Find(std::uint8_t section_type) const {
  for (const Section& s : sections)
    if (s.type == section_type) return &s;
  return nullptr;
}

// The decode result is ignored; ReadSections has already validated the user-interface section of
// every file it returned.
std::string FfsFile::UiName() const {
  std::string text;
  const Section* s = Find(kSectionUserInterface);
  if (s != nullptr) DecodeUcs2(s->body, &text);
  return text;
}

std::string FfsFile::VersionText() const {
  const Section* s = Find(kSectionVersion);
  if (s == nullptr || s->body.size() < 2) return "";
  std::string text;
  DecodeUcs2(s->body.subspan(2), &text);
  // For example, build 7 with text "1.2" gives "1.2 (build 7)".
  return text + " (build " + std::to_string(Le(s->body, 0, 2)) + ")";
}

// An odd byte count is refused before any decoding. Text stops at the first NUL, and anything
// after it is ignored: 41 00 00 00 gives "A" and true, while 41 00 alone gives false.
bool DecodeUcs2(std::span<const std::uint8_t> bytes, std::string* text) {
  text->clear();
  if (bytes.size() % 2 != 0) return false;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const std::uint16_t c = static_cast<std::uint16_t>(bytes[i] | (bytes[i + 1] << 8));
    if (c == 0) return true;
    *text += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  }
  return false;
}

std::optional<FirmwareVolume> ReadFirmwareVolume(std::span<const std::uint8_t> bytes, std::string* error) {
  FirmwareVolume fv;
  // The smallest input that holds the fixed header fields through the first block-map entry; every
  // later header read is within it.
  if (bytes.size() < kFvBlockMap + kFvBlockMapEntrySize) {
    Fail(error, 0,
         "volume header needs " + std::to_string(kFvBlockMap + kFvBlockMapEntrySize) + " bytes, file has " +
             std::to_string(bytes.size()));
    return std::nullopt;
  }
  if (Le(bytes, kFvSignature, 4) != kFvSignatureValue) {
    Fail(error, kFvSignature, "no volume signature \"_FVH\"");
    return std::nullopt;
  }
  fv.file_system = GuidAt(bytes, kFvFileSystemGuid);
  // Only a volume of this file system may hold large files (see the large-file check below).
  const bool ffs3 = fv.file_system == kFfs3Guid;
  if (!(fv.file_system == kFfs2Guid) && !ffs3) {
    Fail(error, kFvFileSystemGuid, "unknown file system " + GuidToText(fv.file_system));
    return std::nullopt;
  }
  if (bytes[kFvRevision] != kFvRevisionValue) {
    Fail(error, kFvRevision, "volume header revision " + std::to_string(bytes[kFvRevision]) + ", expected 2");
    return std::nullopt;
  }
  const std::size_t header_length = Le(bytes, kFvHeaderLength, 2);
  // A length within `bytes` keeps the checksum loop in bounds, and an even length makes every
  // 16-bit word whole.
  if (header_length < kFvBlockMap + kFvBlockMapEntrySize || header_length % 2 != 0 || header_length > bytes.size()) {
    Fail(error, kFvHeaderLength, "bad volume header length " + Hex(header_length));
    return std::nullopt;
  }
  std::uint16_t sum = 0;
  // All header words, the stored checksum included, must sum to 0 mod 65536.
  for (std::size_t i = 0; i < header_length; i += 2) sum = static_cast<std::uint16_t>(sum + Le(bytes, i, 2));
  if (sum != 0) {
    Fail(error, 0, "bad volume header checksum (the header's 16-bit words sum to " + Hex(sum) + ", not 0)");
    return std::nullopt;
  }
  fv.length = Le64(bytes, kFvLength);
  fv.attributes = Le(bytes, kFvAttributes, 4);
  // The input may be longer than the volume; bytes past fv.length are ignored from here on.
  if (fv.length > bytes.size() || fv.length < header_length) {
    Fail(error, kFvLength,
         "volume length " + Hex(fv.length) + " does not fit the " + Hex(bytes.size()) + " bytes given");
    return std::nullopt;
  }
  // Block map: entries up to the {0, 0} terminator, covering the volume exactly.
  std::uint64_t mapped = 0;
  std::size_t at = kFvBlockMap;
  // Entries are read until the {0, 0} terminator, and each entry must lie inside the header.
  for (;; at += kFvBlockMapEntrySize) {
    if (at + kFvBlockMapEntrySize > header_length) {
      Fail(error, at, "block map has no terminating entry inside the header");
      return std::nullopt;
    }
    const BlockMapEntry e{Le(bytes, at, 4), Le(bytes, at + 4, 4)};
    if (e.blocks == 0 && e.length == 0) break;
    if (e.blocks == 0 || e.length == 0) {
      Fail(error, at, "block map entry with a zero count or length");
      return std::nullopt;
    }
    // Widened to 64 bits before multiplying, so a large count times a large length cannot wrap.
    // For example, 64 blocks of 0x1000 give 0x40000, and the sum must equal fv.length exactly.
    mapped += static_cast<std::uint64_t>(e.blocks) * e.length;
    fv.block_map.push_back(e);
  }
  if (fv.block_map.empty() || mapped != fv.length) {
    Fail(error, kFvBlockMap, "block map covers " + Hex(mapped) + " bytes, volume length is " + Hex(fv.length));
    return std::nullopt;
  }
  const std::span<const std::uint8_t> volume = bytes.first(fv.length);
  const bool erase_polarity = (fv.attributes & kFvbErasePolarity) != 0;
  // The byte value of unwritten space. It marks where free space begins and must fill the whole
  // tail after the last file.
  const std::uint8_t erased = erase_polarity ? 0xFF : 0x00;

  std::size_t files_start = header_length;
  // A nonzero offset points to an extended header, and files then start right after it instead of
  // right after the main header.
  const std::size_t ext = Le(bytes, kFvExtHeaderOffset, 2);
  if (ext != 0) {
    if (ext < header_length || ext + kFvExtHeaderMinSize > volume.size()) {
      Fail(error, kFvExtHeaderOffset, "extended header offset " + Hex(ext) + " outside the volume");
      return std::nullopt;
    }
    const std::size_t ext_size = Le(volume, ext + kFvExtHeaderSizeField, 4);
    // Comparing ext_size with volume.size() - ext avoids overflow.
    if (ext_size < kFvExtHeaderMinSize || ext_size > volume.size() - ext) {
      Fail(error, ext + kFvExtHeaderSizeField, "bad extended header size " + Hex(ext_size));
      return std::nullopt;
    }
    files_start = ext + ext_size;
  }

  at = AlignUp(files_start, kFfsFileAlignment);
  // Stops when a full header no longer fits, or when a header-sized run of erased bytes marks the
  // start of free space.
  while (at + kFfsHeaderSize <= volume.size()) {
    bool free_space = true;
    for (std::size_t i = 0; i < kFfsHeaderSize && free_space; ++i) free_space = volume[at + i] == erased;
    if (free_space) break;
    const std::span<const std::uint8_t> header = volume.subspan(at, kFfsHeaderSize);
    std::uint8_t sum8 = 0;
    // The state byte and the file-checksum byte are left out; all other header bytes must sum to 0
    // mod 256.
    for (std::size_t i = 0; i < kFfsHeaderSize; ++i)
      if (i != kFfsState && i != kFfsFileChecksum) sum8 = static_cast<std::uint8_t>(sum8 + header[i]);
    if (sum8 != 0) {
      Fail(error, at, "bad file header checksum (header bytes sum to " + Hex(sum8) + ", not 0)");
      return std::nullopt;
    }
    FfsFile file;
    file.name = GuidAt(header, kFfsName);
    file.type = header[kFfsType];
    file.attributes = header[kFfsAttributes];
    file.offset = at;
    std::size_t header_size = kFfsHeaderSize;
    std::uint64_t size = Le(header, kFfsSize, 3);
    // A large file takes its 64-bit size from the extended header, which must fit in the volume
    // before it is read.
    if ((file.attributes & kFfsAttribLargeFile) != 0) {
      if (!ffs3) {
        Fail(error, at, "large-file attribute in a volume whose file system has no large files");
        return std::nullopt;
      }
      if (volume.size() - at < kFfsHeader2Size) {
        Fail(error, at, "file runs past the end of the volume");
        return std::nullopt;
      }
      size = Le64(volume, at + kFfsExtendedSize);
      header_size = kFfsHeader2Size;
    }
    if (size < header_size) {
      Fail(error, at, "file size " + Hex(size) + " is shorter than its header");
      return std::nullopt;
    }
    // Compares against volume.size() - at to avoid the overflow of at + size.
    if (size > volume.size() - at) {
      Fail(error, at, "file of " + Hex(size) + " bytes runs past the end of the volume at " + Hex(volume.size()));
      return std::nullopt;
    }
    file.size = static_cast<std::size_t>(size);
    const std::size_t data = at + header_size;
    const std::size_t end = at + file.size;
    const std::uint8_t state = FileState(header[kFfsState], erase_polarity);
    // Any other state is refused, and the raw stored byte is what gets reported.
    if (state != kFileDataValid && state != kFileMarkedForUpdate && state != kFileDeleted) {
      Fail(error, at + kFfsState, "file state " + Hex(header[kFfsState]) + " is not a complete file");
      return std::nullopt;
    }
    // Deleted files skip the checksum, alignment and name checks and are not listed, but their
    // size still advances the walk.
    if (state != kFileDeleted) {
      if ((file.attributes & kFfsAttribChecksum) != 0) {
        // With the checksum attribute, the file-checksum byte plus every data byte must sum to 0
        // mod 256; without it, the byte must equal kFfsFixedChecksum.
        std::uint8_t data_sum = header[kFfsFileChecksum];
        for (std::size_t i = data; i < end; ++i) data_sum = static_cast<std::uint8_t>(data_sum + volume[i]);
        if (data_sum != 0) {
          Fail(error, at, "bad file data checksum");
          return std::nullopt;
        }
      } else if (header[kFfsFileChecksum] != kFfsFixedChecksum) {
        Fail(error, at + kFfsFileChecksum, "file without a data checksum must carry 0xAA there");
        return std::nullopt;
      }
      // The attribute bits index one of two alignment tables, chosen by kFfsAttribDataAlignment2.
      // The data offset, measured from the volume start, must be a multiple of that value (the
      // test expects 128 for index 2 of the first table).
      const unsigned bits = (file.attributes & kFfsAttribDataAlignmentMask) >> kFfsAttribDataAlignmentShift;
      const std::uint32_t alignment =
          (file.attributes & kFfsAttribDataAlignment2) != 0 ? kFfsDataAlignment2[bits] : kFfsDataAlignment[bits];
      if (data % alignment != 0) {
        Fail(error, at,
             "file data at " + Hex(data) + " is not aligned to the " + std::to_string(alignment) +
                 " bytes its attributes ask for");
        return std::nullopt;
      }
      // Pad files are checked above but are neither name-checked nor listed.
      if (file.type != kFileTypeFfsPad) {
        // Duplicate names are looked for only among files already listed, so deleted and pad files
        // never clash.
        for (const FfsFile& earlier : fv.files)
          if (earlier.name == file.name) {
            Fail(error, at,
                 "file " + GuidToText(file.name) + " repeats the name of the file at " + Hex(earlier.offset));
            return std::nullopt;
          }
        // On failure, ReadSections has already set `error` with the section's offset.
        if (HasSections(file.type) && !ReadSections(volume, data, end, &file, error)) return std::nullopt;
        fv.files.push_back(std::move(file));
      }
    }
    // The next file header starts at this file's end, rounded up to the file alignment.
    at = AlignUp(end, kFfsFileAlignment);
  }
  // Every byte from where the walk stopped to the volume end must be erased. std::min covers the
  // case where rounding up the last file's end passes the volume size.
  for (std::size_t i = std::min(at, volume.size()); i < volume.size(); ++i)
    if (volume[i] != erased) {
      Fail(error, i, "data in the free space after the last file");
      return std::nullopt;
    }
  return fv;
}

}  // namespace sim::fv
