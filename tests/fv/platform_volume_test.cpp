// build/efi/Platform.fv read back by a reader written here from the published volume and
// file-system layouts (not the writer's code): every header checksum, alignment and state,
// the file list, each file's image and dependency expression.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "sim/boot/image_loader.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Walk must return exactly this many non-pad files, and each name must appear once among their
// user-interface sections.
const char* const kDrivers[] = {"AmlNamePatcher", "PlatformServices", "ImageAuthPolicy", "HotPlugPadding",
                                "AcpiFixups",     "AcpiTableManager", "SetupDefaults",   "EntryListFilter"};

Bytes Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Reads `width` bytes little-endian, starting from the highest byte and shifting left; the bytes
// 34 12 read with width 2 give 0x1234. b.at throws past the end, and gtest records that as a test
// failure.
std::uint64_t U(const Bytes& b, std::size_t at, int width) {
  std::uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | b.at(at + i);
  return v;
}

// Reads UCS-2 code units up to the NUL and keeps only the low byte of each, which is enough for
// ASCII names; reaching `end` without a NUL adds a failure and returns what was read.
std::string Ucs2(const Bytes& b, std::size_t at, std::size_t end) {
  std::string s;
  for (; at + 1 < end; at += 2) {
    const auto c = U(b, at, 2);
    if (c == 0) return s;
    s += static_cast<char>(c);
  }
  ADD_FAILURE() << "string without NUL";
  return s;
}

// A driver file found by Walk: its header offset, its 16 name bytes written as decimal numbers
// joined by dots, and each section body keyed by section type.
struct ReadFile {
  std::size_t offset = 0;
  std::string guid;  // the 16 name bytes as hex, in storage order
  std::map<int, Bytes> sections;
};

// Walks the volume as an independent reader: asserts every rule and returns the files
// that are not pad files.
std::vector<ReadFile> Walk(const Bytes& fv) {
  std::vector<ReadFile> files;
  // Volume header: ZeroVector[16], FileSystemGuid, FvLength (8), "_FVH", Attributes (4),
  // HeaderLength (2), Checksum (2), ExtHeaderOffset (2), Reserved, Revision, BlockMap.
  EXPECT_EQ(Bytes(16, 0), Bytes(fv.begin(), fv.begin() + 16)) << "zero vector";
  const Bytes ffs2 = {0x78, 0xE5, 0x8C, 0x8C, 0x3D, 0x8A, 0x1C, 0x4F, 0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3};
  EXPECT_EQ(ffs2, Bytes(fv.begin() + 16, fv.begin() + 32)) << "file system GUID";
  EXPECT_EQ(fv.size(), U(fv, 32, 8)) << "FvLength";
  EXPECT_EQ(std::string("_FVH"), std::string(fv.begin() + 40, fv.begin() + 44));
  const std::uint32_t attributes = static_cast<std::uint32_t>(U(fv, 44, 4));
  // With erase polarity 1, erased flash reads 0xFF, so free space is recognised as runs of 0xFF.
  EXPECT_NE(0u, attributes & 0x800) << "erase polarity 1";
  const std::size_t header_length = U(fv, 48, 2);
  EXPECT_EQ(2u, fv.at(55)) << "revision";
  EXPECT_EQ(0u, U(fv, 52, 2)) << "no extended header";
  std::uint16_t sum16 = 0;
  // The header counts as valid only if its 16-bit little-endian words, over HeaderLength bytes,
  // sum to zero mod 65536.
  for (std::size_t i = 0; i < header_length; i += 2) sum16 = static_cast<std::uint16_t>(sum16 + U(fv, i, 2));
  EXPECT_EQ(0, sum16) << "volume header checksum";
  std::uint64_t mapped = 0;
  std::size_t at = 56;
  // Block map entries from offset 56 are (block count, block length) pairs of 4 bytes each, ended
  // by eight zero bytes; a single entry of 0x40 blocks of 0x1000 maps 0x40000 bytes.
  for (; U(fv, at, 8) != 0; at += 8) mapped += U(fv, at, 4) * U(fv, at + 4, 4);
  EXPECT_EQ(header_length, at + 8) << "block map ends the header";
  EXPECT_EQ(fv.size(), mapped) << "block map covers the volume";

  // The first file header starts at the header end rounded up to 8; 0x48 stays 0x48, and 0x4A
  // becomes 0x50.
  at = (header_length + 7) & ~std::size_t{7};
  while (at + 24 <= fv.size()) {
    if (Bytes(fv.begin() + at, fv.begin() + at + 24) == Bytes(24, 0xFF)) break;  // free space
    EXPECT_EQ(0u, at % 8) << "file header alignment at " << at;
    std::uint8_t sum8 = 0;
    // Bytes 17 and 23 are left out of the 8-bit header sum; the other 22 header bytes must sum to
    // zero.
    for (std::size_t i = 0; i < 24; ++i)
      if (i != 17 && i != 23) sum8 = static_cast<std::uint8_t>(sum8 + fv[at + i]);
    EXPECT_EQ(0, sum8) << "file header checksum at " << at;
    const int type = fv[at + 18];
    const int attrs = fv[at + 19];
    const std::size_t size = U(fv, at + 20, 3);
    EXPECT_EQ(0xF8, fv[at + 23]) << "state: header and data valid (inverted) at " << at;
    EXPECT_LE(at + size, fv.size());
    // With attribute 0x40 set, the checksum byte plus every data byte must sum to zero; without it
    // the checksum byte must hold the fixed value 0xAA.
    std::uint8_t data_sum = fv[at + 17];
    for (std::size_t i = at + 24; i < at + size; ++i) data_sum = static_cast<std::uint8_t>(data_sum + fv[i]);
    if ((attrs & 0x40) != 0)
      EXPECT_EQ(0, data_sum) << "file data checksum at " << at;
    else
      EXPECT_EQ(0xAA, fv[at + 17]) << "fixed data checksum at " << at;
    // Bits 3 to 5 of the attributes choose the data alignment; attributes 0x08 give index 1, which
    // means 16 bytes, the alignment driver files must use.
    const std::size_t kAlignment[8] = {1, 16, 128, 512, 1024, 4096, 32768, 65536};
    const std::size_t alignment = kAlignment[(attrs >> 3) & 7];
    EXPECT_EQ(0u, (at + 24) % alignment) << "data alignment at " << at;
    if (type == 0x07) {
      ReadFile f;
      f.offset = at;
      for (int i = 0; i < 16; ++i) f.guid += std::to_string(fv[at + i]) + ".";
      EXPECT_EQ(16u, alignment) << "driver data on a 16-byte boundary";
      std::size_t s = at + 24;
      while (s < at + size) {
        // Sections start on 4-byte boundaries; the 24-bit length counts the 4-byte section header,
        // so it is at least 4, and only the bytes after the header are stored.
        s = (s + 3) & ~std::size_t{3};
        const std::size_t len = U(fv, s, 3);
        const int stype = fv[s + 3];
        EXPECT_GE(len, 4u);
        EXPECT_LE(s + len, at + size) << "section inside its file";
        EXPECT_EQ(0u, f.sections.count(stype)) << "one section of each type";
        f.sections[stype] = Bytes(fv.begin() + s + 4, fv.begin() + s + len);
        s += len;
      }
      files.push_back(f);
    } else {
      EXPECT_EQ(0xF0, type) << "only drivers and pad files at " << at;
    }
    // The next file starts at this file's end rounded up to 8; a file at 0x48 of size 0x1F5 ends
    // at 0x23D, so the next starts at 0x240.
    at = (at + size + 7) & ~std::size_t{7};
  }
  // Everything after the last file must still be erased; the loop stops at the first byte that is
  // not, so the failure is reported once.
  for (std::size_t i = at; i < fv.size(); ++i)
    if (fv[i] != 0xFF) {
      ADD_FAILURE() << "free space not erased at " << i;
      break;
    }
  return files;
}

TEST(PlatformVolume, EveryDriverFileCarriesItsImageDependencyNameAndVersion) {
  const fs::path efi = fs::path(std::getenv("FW_BUILD_DIR")) / "efi";
  const Bytes fv = Slurp(efi / "Platform.fv");
  // Walk reads the volume header at fixed offsets through iterators, so the volume must be large
  // enough first.
  ASSERT_GE(fv.size(), 4096u);
  const std::vector<ReadFile> files = Walk(fv);
  ASSERT_EQ(std::size(kDrivers), files.size());
  std::map<std::string, const ReadFile*> byName;
  std::map<std::string, int> guids;
  for (const ReadFile& f : files) {
    ASSERT_TRUE(f.sections.count(0x15)) << "user-interface section";
    const Bytes& ui = f.sections.at(0x15);
    byName[Ucs2(ui, 0, ui.size())] = &f;
    ++guids[f.guid];
  }
  // If two files had the same name bytes, guids would hold fewer keys than there are files.
  EXPECT_EQ(files.size(), guids.size()) << "file names are unique";
  for (const char* name : kDrivers) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(byName.count(name));
    const ReadFile& f = *byName.at(name);
    // The image exactly as linked, and the expression exactly as the host image exports it.
    EXPECT_EQ(Slurp(efi / (std::string(name) + ".efi")), f.sections.at(0x10));
    std::string error;
    // The dependency section must match, byte for byte, the expression exported by the host build
    // of the same driver.
    const auto host = sim::HostImage::Load(std::string(std::getenv("FW_BUILD_DIR")) + "/lib", name, &error);
    ASSERT_TRUE(host) << error;
    ASSERT_TRUE(f.sections.count(0x13)) << "dependency section";
    EXPECT_EQ(Bytes(host->Depex().begin(), host->Depex().end()), f.sections.at(0x13));
    EXPECT_EQ(0x08, f.sections.at(0x13).back()) << "expression ends with END";
    ASSERT_TRUE(f.sections.count(0x14)) << "version section";
    const Bytes& version = f.sections.at(0x14);
    // The version section holds a 2-byte build number, which must be at least 1, followed by a
    // non-empty UCS-2 version string.
    EXPECT_GE(U(version, 0, 2), 1u) << "build number";
    EXPECT_FALSE(Ucs2(version, 2, version.size()).empty());
    EXPECT_EQ(4u, f.sections.size()) << "depex, PE32, user interface, version";
  }
}

}  // namespace
