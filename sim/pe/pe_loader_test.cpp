// The PE32+ loader on images built byte by byte: placement, zero-filled tails, each
// relocation kind, and a clear error for every malformed file.
#include "sim/pe/pe_loader.h"

#include <gtest/gtest.h>

#include <cstring>

#include "image_auth_policy/test_image_builder.h"

namespace {

constexpr std::uint64_t kPreferred = 0x10000000;  // the builder's image base
constexpr std::uint32_t kRelocRva = 0x3000;
constexpr std::uint32_t kRelocRaw = 0x800;

// The default test image plus a .reloc section holding `entries` (one block for page
// 0x1000); `edit` changes the finished bytes.
std::vector<std::uint8_t> Image(
    const std::vector<std::uint16_t>& entries,
    const std::function<void(std::vector<std::uint8_t>&, const testimg::PeLayout&)>& edit = nullptr) {
  return testimg::Pe(
      [](testimg::PeSpec& spec) {
        spec.imageBase = kPreferred;
        spec.sections[0].virtualSize = 0x300;  // 0x100 bytes of zero-filled tail
        spec.sections.push_back({kRelocRva, 0x200, kRelocRaw, 0x200, 0});
      },
      [&](std::vector<std::uint8_t>& bytes, const testimg::PeLayout& layout) {
        const std::uint32_t size = 8 + 2 * static_cast<std::uint32_t>(entries.size());
        testimg::Put32(bytes, kRelocRaw, 0x1000);
        testimg::Put32(bytes, kRelocRaw + 4, size);
        for (std::size_t i = 0; i < entries.size(); ++i) testimg::Put16(bytes, kRelocRaw + 8 + 2 * i, entries[i]);
        testimg::Put32(bytes, layout.Directory(5), kRelocRva);
        testimg::Put32(bytes, layout.Directory(5) + 4, size);
        if (edit) edit(bytes, layout);
      });
}

std::uint64_t Load64(const std::vector<std::uint8_t>& image, std::size_t at) {
  std::uint64_t v = 0;
  std::memcpy(&v, image.data() + at, 8);
  return v;
}

TEST(PeLoader, PlacesSectionsZeroFillsTailsAndAppliesEachRelocationKind) {
  // DIR64 at 0x1010, HIGHLOW at 0x1020, an ABSOLUTE pad entry.
  const auto file = Image({0xA010, 0x3020, 0x0000});
  std::string error;
  const auto pe = sim::ParsePe(file, &error);
  ASSERT_TRUE(pe) << error;
  EXPECT_EQ(kPreferred, pe->preferred_base);
  ASSERT_EQ(3u, pe->sections.size());
  std::vector<std::uint8_t> image(pe->size_of_image, 0xEE);
  const std::uint64_t base = 0x40123000;
  ASSERT_TRUE(sim::PlacePe(*pe, file, image, base, &error)) << error;

  const std::uint64_t delta = base - kPreferred;
  EXPECT_EQ(0xA1A1A1A1A1A1A1A1ull + delta, Load64(image, 0x1010));
  std::uint32_t low = 0;
  std::memcpy(&low, image.data() + 0x1020, 4);
  EXPECT_EQ(static_cast<std::uint32_t>(0xA1A1A1A1u + delta), low);
  EXPECT_EQ(0xA1A1A1A1A1A1A1A1ull, Load64(image, 0x1018)) << "bytes no entry names stay";
  EXPECT_EQ(0, image[0x11FF] - 0xA1) << "raw data copied";
  for (std::size_t i = 0x1200; i < 0x1300; ++i) ASSERT_EQ(0, image[i]) << "tail byte " << i;
  EXPECT_EQ(0xB2, image[0x2000]);
  EXPECT_EQ(0, std::memcmp(image.data(), file.data(), 0x200)) << "headers copied";

  // At the preferred base nothing moves.
  std::vector<std::uint8_t> same(pe->size_of_image);
  ASSERT_TRUE(sim::PlacePe(*pe, file, same, kPreferred, &error)) << error;
  EXPECT_EQ(0xA1A1A1A1A1A1A1A1ull, Load64(same, 0x1010));
}

TEST(PeLoader, MalformedFilesGiveAClearErrorNeverAnOutOfBoundsAccess) {
  using Bytes = std::vector<std::uint8_t>;
  struct Case {
    const char* name;
    Bytes file;
    const char* error;  // a phrase the error must hold
    bool parses;        // the headers pass and placement fails
  };
  const Bytes good = Image({0xA010});
  const Case cases[] = {
      {"unknown relocation type", Image({0x5010}), "unknown relocation type 5", true},
      {"relocation outside the image",
       Image({0xAFFC},
             [](Bytes& b, const testimg::PeLayout&) {
               testimg::Put32(b, kRelocRaw, 0x3F00);  // page 0x3F00 + 0xFFC runs past the end
             }),
       "outside the image", true},
      {"relocation block size",
       Image({0xA010}, [](Bytes& b, const testimg::PeLayout&) { testimg::Put32(b, kRelocRaw + 4, 4); }), "bad size",
       true},
      {"section outside the image",
       Image({0xA010},
             [](Bytes& b, const testimg::PeLayout& l) {
               testimg::Put32(b, l.SectionHeader(1) + 12, 0x7000);  // VirtualAddress past SizeOfImage
             }),
       "outside the image", false},
      {"truncated in the section data", Bytes(good.begin(), good.begin() + 0x700), "truncated", false},
      {"truncated in the headers", Bytes(good.begin(), good.begin() + 0x90), "truncated", false},
      {"no MZ", Image({0xA010}, [](Bytes& b, const testimg::PeLayout&) { b[0] = 'X'; }), "not a PE image", false},
      {"not x64", Image({0xA010}, [](Bytes& b, const testimg::PeLayout& l) { testimg::Put16(b, l.pe + 4, 0x14C); }),
       "not an x64 image", false},
      {"empty", Bytes{}, "truncated", false},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto pe = sim::ParsePe(c.file, &error);
    if (!c.parses) {
      EXPECT_FALSE(pe) << c.name;
      EXPECT_NE(std::string::npos, error.find(c.error)) << c.name << ": " << error;
      continue;
    }
    ASSERT_TRUE(pe) << c.name << ": " << error;
    std::vector<std::uint8_t> image(pe->size_of_image);
    EXPECT_FALSE(sim::PlacePe(*pe, c.file, image, 0x40000000, &error)) << c.name;
    EXPECT_NE(std::string::npos, error.find(c.error)) << c.name << ": " << error;
  }
}

TEST(PeLoader, AnImageWithStrippedRelocationsLoadsOnlyAtItsPreferredBase) {
  struct Case {
    std::uint16_t characteristics;
    bool movable;
  };
  // Without relocation blocks an image has nothing to fix and loads anywhere, unless
  // its header says the relocations were stripped.
  for (const Case c : {Case{0x0022, true}, Case{0x0023, false}}) {
    const auto file = testimg::Pe([&](testimg::PeSpec& spec) {
      spec.imageBase = kPreferred;
      spec.characteristics = c.characteristics;
    });
    std::string error;
    const auto pe = sim::ParsePe(file, &error);
    ASSERT_TRUE(pe) << error;
    std::vector<std::uint8_t> image(pe->size_of_image);
    EXPECT_TRUE(sim::PlacePe(*pe, file, image, kPreferred, &error)) << error;
    EXPECT_EQ(c.movable, sim::PlacePe(*pe, file, image, kPreferred + 0x1000, &error)) << c.characteristics;
    if (!c.movable) EXPECT_NE(std::string::npos, error.find("relocations stripped")) << error;
  }
}

}  // namespace
