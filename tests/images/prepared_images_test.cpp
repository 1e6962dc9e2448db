// An image prepared from its file alone finds the privileged instructions that a scan of
// the placed and relocated image finds, at a base other than the preferred one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/emu/efi_image.h"
#include "sim/util/read_file.h"

namespace fs = std::filesystem;

namespace {

fs::path EfiDir() {
  const char* build = std::getenv("FW_BUILD_DIR");
  return fs::path(build == nullptr ? "build" : build) / "efi";
}

// The scan as it runs over an image placed at `base`: every code section's bytes in
// the loaded image, relocations applied.
std::vector<sim::PrivilegedInstruction> ScanPlaced(const std::vector<std::uint8_t>& file, std::uint64_t base) {
  std::string why;
  const std::optional<sim::PeFile> pe = sim::ParsePe(file, &why);
  EXPECT_TRUE(pe) << why;
  if (!pe) return {};
  std::vector<std::uint8_t> image(pe->size_of_image);
  EXPECT_TRUE(sim::PlacePe(*pe, file, image, base, &why)) << why;
  std::vector<sim::PrivilegedInstruction> found;
  for (const sim::PeSection& s : pe->sections) {
    if (!s.Executable()) continue;
    const auto section = sim::FindPrivilegedInstructions(
        std::span<const std::uint8_t>(image.data() + s.rva, s.virtual_size), base + s.rva);
    found.insert(found.end(), section.begin(), section.end());
  }
  return found;
}

// The prepared image's finds, moved to `base`, are the placed scan's.
void ExpectSameFinds(const sim::PreparedEfiImage& prepared, std::uint64_t base) {
  const auto placed = ScanPlaced(prepared.file, base);
  ASSERT_EQ(placed.size(), prepared.privileged.size());
  for (std::size_t i = 0; i < placed.size(); ++i) {
    const sim::PrivilegedInstruction& p = prepared.privileged[i];
    EXPECT_EQ(placed[i].address, base + p.address) << i;
    EXPECT_EQ(placed[i].size, p.size) << i;
    EXPECT_EQ(placed[i].kind, p.kind) << i;
    EXPECT_EQ(placed[i].cr, p.cr) << i;
    EXPECT_EQ(placed[i].reg, p.reg) << i;
  }
}

}  // namespace

TEST(PreparedImages, FileScanFindsWhatThePlacedScanFinds) {
  int images = 0;
  std::size_t privileged = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(EfiDir())) {
    if (entry.path().extension() != ".efi") continue;
    const std::string name = entry.path().stem().string();
    SCOPED_TRACE(name);
    ++images;
    std::string error;
    const std::optional<sim::PreparedEfiImage> prepared = sim::PrepareEfiImage(EfiDir().string(), name, &error);
    ASSERT_TRUE(prepared) << error;
    EXPECT_EQ(entry.path().string(), prepared->path);
    EXPECT_FALSE(prepared->depex.empty());
    EXPECT_EQ(sim::Sha256Hex(prepared->file), prepared->sha256);
    // Moved well away from where it was linked, so that the relocations change bytes.
    ASSERT_NE(0u, prepared->pe.reloc_size);
    ExpectSameFinds(*prepared, prepared->pe.preferred_base + 0x12345000);
    privileged += prepared->privileged.size();
  }
  EXPECT_GE(images, 8);       // every driver of the default board
  EXPECT_GT(privileged, 0u);  // the drivers read MSRs and control registers
}

// A code section whose raw data ends before its virtual size is scanned with the zeros
// the loaded image has after its bytes: a MOV from CR0 cut off at the end of the raw data
// (0F 20, then its ModRM byte 00 from the zero fill) is found as it is in memory.
TEST(PreparedImages, CodeBeyondTheRawDataIsZero) {
  std::string error;
  std::vector<std::uint8_t> file;
  ASSERT_TRUE(sim::ReadWholeFile((EfiDir() / "PlatformServices.efi").string(), &file, &error)) << error;
  const std::optional<sim::PeFile> pe = sim::ParsePe(file, &error);
  ASSERT_TRUE(pe) << error;
  std::size_t code = 0;
  while (code < pe->sections.size() && !pe->sections[code].Executable()) ++code;
  ASSERT_LT(code, pe->sections.size());
  const sim::PeSection& s = pe->sections[code];
  ASSERT_GT(s.raw_size, 64u);
  // The raw data now ends 32 bytes early, in a run of NOPs (which any instruction
  // before it ends inside) followed by 0F 20.
  const std::uint32_t rawSize = s.raw_size - 32;
  const std::size_t end = s.raw_offset + rawSize;
  for (std::size_t i = end - 18; i < end - 2; ++i) file[i] = 0x90;
  file[end - 2] = 0x0F;
  file[end - 1] = 0x20;
  const std::size_t coff = file[0x3C] | file[0x3D] << 8 | file[0x3E] << 16 | std::size_t{file[0x3F]} << 24;
  const std::size_t optionalSize = file[coff + 4 + 16] | file[coff + 4 + 17] << 8;
  const std::size_t header = coff + 4 + 20 + optionalSize + 40 * code;
  for (int i = 0; i < 4; ++i) file[header + 16 + i] = static_cast<std::uint8_t>(rawSize >> (8 * i));

  const std::optional<sim::PreparedEfiImage> prepared = sim::PrepareEfiImageBytes(file, "Cut", &error);
  ASSERT_TRUE(prepared) << error;
  ASSERT_EQ(rawSize, prepared->pe.sections[code].raw_size);
  ASSERT_GT(prepared->pe.sections[code].virtual_size, rawSize);
  ASSERT_FALSE(prepared->privileged.empty());
  bool cut = false;
  for (const sim::PrivilegedInstruction& p : prepared->privileged)
    if (p.address == s.rva + rawSize - 2) cut = p.kind == sim::PrivilegedKind::kCrRead && p.cr == 0 && p.size == 3;
  EXPECT_TRUE(cut);
  ExpectSameFinds(*prepared, prepared->pe.preferred_base + 0x200000);
}
