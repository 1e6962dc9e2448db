/*
 * Builds a firmware volume image in memory from a list of driver files. WriteFirmwareVolume first
 * rejects duplicate GUIDs. It packs each driver's sections with AppendSection and places each file
 * with PutFileHeader, adding a pad file when needed for data alignment. Then it pads to whole
 * blocks and fills in the volume header last, because the header's length, block count and
 * checksum depend on everything before it. Gaps between files and the tail hold erased bytes,
 * while section gaps stay zero.
 */
#include "sim/fv/volume_writer.h"

#include <algorithm>

#include "sim/board/guid_text.h"
#include "sim/fv/ffs_layout.h"

namespace sim::fv {

namespace {

constexpr std::uint8_t kErased = 0xFF;  // erase polarity 1
constexpr std::size_t kMaxFileSize = 0xFFFFFF;

// Stores the low `width` bytes of `value` little-endian; `out` must already reach at + width.
void Put(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void PutGuid(std::vector<std::uint8_t>& out, std::size_t at, const EFI_GUID& g) {
  Put(out, at, g.Data1, 4);
  Put(out, at + 4, g.Data2, 2);
  Put(out, at + 6, g.Data3, 2);
  for (int i = 0; i < 8; ++i) out[at + 8 + i] = g.Data4[i];
}

// Rounds up to a multiple: AlignUp(0x4A, 8) is 0x50, and an aligned value stays as it is.
std::size_t AlignUp(std::size_t value, std::size_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// Appends one section (4-byte aligned inside the file data; the gap is zero).
void AppendSection(std::vector<std::uint8_t>& data, std::uint8_t type, const std::vector<std::uint8_t>& body) {
  data.resize(AlignUp(data.size(), kSectionAlignment), 0);
  const std::size_t at = data.size();
  data.resize(at + kSectionHeaderSize + body.size());
  // The 3-byte size counts the section header and body, not the zero gap before it.
  Put(data, at + kSectionSize, kSectionHeaderSize + body.size(), 3);
  data[at + kSectionType] = type;
  std::copy(body.begin(), body.end(), data.begin() + at + kSectionHeaderSize);
}

// Writes each character as two little-endian bytes and ends with a two-byte zero, so an empty
// string adds only the terminator. Where char is signed, bytes above 0x7F are negative and fail
// the first test.
bool Ucs2(const std::string& text, std::vector<std::uint8_t>* out) {
  for (char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
    out->push_back(static_cast<std::uint8_t>(c));
    out->push_back(0);
  }
  out->push_back(0);
  out->push_back(0);
  return true;
}

// Writes a file header at `at` for `data` (already in place after it).
void PutFileHeader(std::vector<std::uint8_t>& out, std::size_t at, const EFI_GUID& name, std::uint8_t type,
                   std::uint8_t attributes, std::size_t data_size) {
  PutGuid(out, at + kFfsName, name);
  out[at + kFfsType] = type;
  out[at + kFfsAttributes] = attributes;
  Put(out, at + kFfsSize, kFfsHeaderSize + data_size, 3);
  // Both checksum bytes and State are zeroed first because the header checksum is summed with them
  // counted as zero; State is set only after the sum.
  out[at + kFfsHeaderChecksum] = 0;
  out[at + kFfsFileChecksum] = 0;
  out[at + kFfsState] = 0;
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < kFfsHeaderSize; ++i) sum = static_cast<std::uint8_t>(sum + out[at + i]);
  // Makes the header bytes sum to zero modulo 256: a sum of 0x37 stores 0xC9.
  out[at + kFfsHeaderChecksum] = static_cast<std::uint8_t>(0x100 - sum);
  if ((attributes & kFfsAttribChecksum) != 0) {
    // The data checksum reads the bytes after the header, so the caller must append the data
    // before this call.
    std::uint8_t data_sum = 0;
    for (std::size_t i = 0; i < data_size; ++i)
      data_sum = static_cast<std::uint8_t>(data_sum + out[at + kFfsHeaderSize + i]);
    out[at + kFfsFileChecksum] = static_cast<std::uint8_t>(0x100 - data_sum);
  } else {
    out[at + kFfsFileChecksum] = kFfsFixedChecksum;
  }
  // Header construction, header valid, data valid; stored inverted under erase polarity 1.
  out[at + kFfsState] = static_cast<std::uint8_t>(~(kFileHeaderConstruction | kFileHeaderValid | kFileDataValid));
}

// Maps a data alignment to its index in kFfsDataAlignment, shifted into the attribute bits; an
// alignment not in the table yields 0.
std::uint8_t AlignmentBits(std::uint32_t alignment) {
  for (std::uint8_t bits = 0; bits < 8; ++bits)
    if (kFfsDataAlignment[bits] == alignment) return static_cast<std::uint8_t>(bits << kFfsAttribDataAlignmentShift);
  return 0;
}

}  // namespace

bool WriteFirmwareVolume(const std::vector<DriverFile>& files, std::uint32_t block_size,
                         std::vector<std::uint8_t>* volume, std::string* error) {
  constexpr std::size_t kHeaderLength = kFvBlockMap + 2 * kFvBlockMapEntrySize;  // one entry and the terminator
  // The header starts zeroed: the block-map terminator and unwritten fields stay zero, and the
  // checksum field is still zero when summed.
  std::vector<std::uint8_t> out(kHeaderLength, 0);
  // Pairwise check before any output; the error names the first later file that repeats an earlier
  // GUID.
  for (std::size_t i = 0; i < files.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (files[i].name == files[j].name) {
        *error = files[i].ui_name + " and " + files[j].ui_name + " share the file name " + GuidToText(files[i].name);
        return false;
      }

  for (const DriverFile& f : files) {
    // The version body starts with the build number as two little-endian bytes, followed by the
    // UCS-2 text.
    std::vector<std::uint8_t> ui, version{static_cast<std::uint8_t>(f.build), static_cast<std::uint8_t>(f.build >> 8)};
    if (!Ucs2(f.ui_name, &ui) || !Ucs2(f.version, &version)) {
      *error = "the name and version of " + f.ui_name + " must be printable ASCII";
      return false;
    }
    // Sections in the order a dispatcher wants them: the condition first, then the image.
    std::vector<std::uint8_t> data;
    if (!f.depex.empty()) AppendSection(data, kSectionDxeDepex, f.depex);
    AppendSection(data, kSectionPe32, f.pe32);
    AppendSection(data, kSectionUserInterface, ui);
    AppendSection(data, kSectionVersion, version);
    // The file size field is 24 bits, so the header plus the data must fit in 0xFFFFFF.
    if (kFfsHeaderSize + data.size() > kMaxFileSize) {
      *error = f.ui_name + " is too large for a file header (" + std::to_string(data.size()) + " bytes)";
      return false;
    }
    std::size_t at = AlignUp(out.size(), kFfsFileAlignment);
    // A header-only pad file moves the next header so that its data lands on the boundary.
    if ((at + kFfsHeaderSize) % kDriverDataAlignment != 0) {
      out.resize(at + kFfsHeaderSize, kErased);
      // The pad is one bare header: no name, no data and no checksum attribute, so it carries the
      // fixed checksum.
      PutFileHeader(out, at, EFI_GUID{}, kFileTypeFfsPad, 0, 0);
      at = AlignUp(out.size(), kFfsFileAlignment);
    }
    // The gap before the file is erased. The header bytes are then zeros until PutFileHeader runs
    // after the data is appended.
    out.resize(at, kErased);
    out.resize(at + kFfsHeaderSize);
    out.insert(out.end(), data.begin(), data.end());
    PutFileHeader(out, at, f.name, kFileTypeDriver, kFfsAttribChecksum | AlignmentBits(kDriverDataAlignment),
                  data.size());
  }

  // Example: 0x1234 bytes with block_size 0x1000 become 0x2000, and the block map records 2 blocks
  // of 0x1000.
  const std::size_t length = AlignUp(out.size(), block_size);
  out.resize(length, kErased);
  PutGuid(out, kFvFileSystemGuid, kFfs2Guid);
  Put(out, kFvLength, length, 8);
  Put(out, kFvSignature, kFvSignatureValue, 4);
  const std::uint32_t alignment_log2 = 4;  // the volume is placed on a 16-byte boundary at least
  Put(out, kFvAttributes,
      kFvbReadEnabledCap | kFvbReadStatus | kFvbStickyWrite | kFvbMemoryMapped | kFvbErasePolarity |
          (alignment_log2 << kFvbAlignmentShift),
      4);
  Put(out, kFvHeaderLength, kHeaderLength, 2);
  Put(out, kFvExtHeaderOffset, 0, 2);
  out[kFvRevision] = kFvRevisionValue;
  Put(out, kFvBlockMap, length / block_size, 4);
  Put(out, kFvBlockMap + 4, block_size, 4);
  // The checksum makes the header's 16-bit little-endian words sum to zero.
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i < kHeaderLength; i += 2)
    sum = static_cast<std::uint16_t>(sum + (out[i] | (out[i + 1] << 8)));
  Put(out, kFvChecksum, static_cast<std::uint16_t>(0x10000 - sum), 2);
  *volume = std::move(out);
  return true;
}

}  // namespace sim::fv
