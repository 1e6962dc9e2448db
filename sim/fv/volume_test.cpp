// Volumes written by the writer read back by the reader, and corrupt volumes refused
// with an error naming the offset of the fault.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "sim/fv/ffs_layout.h"
#include "sim/fv/volume_reader.h"
#include "sim/fv/volume_writer.h"
#include "support/frame/depex.h"

namespace {

using namespace sim::fv;

// Protocol GUID used in the second driver's dependency expression.
constexpr EFI_GUID kProto = "11111111-2222-3333-4444-555555555555"_guid;

// A deterministic pattern, seed + 7i mod 256; for example, seed 2 gives 2, 9, 16, ...
std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 7);
  return v;
}

// Three drivers whose image sizes leave every remainder the alignment rules care about.
std::vector<DriverFile> ThreeDrivers() {
  // kAllOf depends on kProto; kNone is AllOf over depex::kNothing. Both are constexpr byte arrays
  // that get copied into each file's depex.
  constexpr auto kAllOf = depex::AllOf(std::array{kProto});
  constexpr auto kNone = depex::AllOf(depex::kNothing);
  std::vector<DriverFile> files(3);
  files[0] = {"A0000000-0000-0000-0000-000000000001"_guid,           "First", Bytes(1, 1),
              std::vector<std::uint8_t>(kNone.begin(), kNone.end()), 7,       "1.2"};
  files[1] = {"A0000000-0000-0000-0000-000000000002"_guid,
              "Second",
              Bytes(4099, 2),
              std::vector<std::uint8_t>(kAllOf.begin(), kAllOf.end()),
              7,
              "1.2"};
  // Empty depex, so no depex section is expected (see the round-trip test). Build 65535 is the
  // largest value a 16-bit build number holds.
  files[2] = {"A0000000-0000-0000-0000-000000000003"_guid, "Third", Bytes(30, 3), {}, 65535, "x"};
  return files;
}

// Uses EXPECT rather than ASSERT, so a writer failure is reported and the test goes on with the
// vector as the writer left it.
std::vector<std::uint8_t> Volume(const std::vector<DriverFile>& files) {
  std::vector<std::uint8_t> v;
  std::string error;
  EXPECT_TRUE(WriteFirmwareVolume(files, kDefaultBlockSize, &v, &error)) << error;
  return v;
}

// Rebuilds the "offset 0x...: " prefix that Fail writes, so errors can be matched exactly at their
// start.
std::string OffsetText(std::size_t offset) {
  char t[32];
  std::snprintf(t, sizeof t, "offset 0x%zX: ", offset);
  return t;
}

// Zeroes the header-checksum byte, sums the header without the state and file-checksum bytes, and
// stores the negated sum. For example, a sum of 0x37 stores 0xC9, so the total becomes 0.
void SetFileHeaderChecksum(std::vector<std::uint8_t>& v, std::size_t at) {
  v[at + kFfsHeaderChecksum] = 0;
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < kFfsHeaderSize; ++i)
    if (i != kFfsState && i != kFfsFileChecksum) sum = static_cast<std::uint8_t>(sum + v[at + i]);
  v[at + kFfsHeaderChecksum] = static_cast<std::uint8_t>(-sum);
}

// Reads the header length, clears the 16-bit checksum field, and stores the negated word sum so
// that all header words add to 0.
void SetVolumeHeaderChecksum(std::vector<std::uint8_t>& v) {
  const std::size_t length = v[kFvHeaderLength] | (v[kFvHeaderLength + 1] << 8);
  v[kFvChecksum] = v[kFvChecksum + 1] = 0;
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i < length; i += 2) sum = static_cast<std::uint16_t>(sum + (v[i] | (v[i + 1] << 8)));
  sum = static_cast<std::uint16_t>(-sum);
  v[kFvChecksum] = static_cast<std::uint8_t>(sum);
  v[kFvChecksum + 1] = static_cast<std::uint8_t>(sum >> 8);
}

// Reads only the 24-bit size, so it suits ordinary files only. It stores the negated data sum in
// the file-checksum byte, which the reader checks only when the checksum attribute is set.
void SetFileDataChecksum(std::vector<std::uint8_t>& v, std::size_t at) {
  const std::size_t size = v[at + kFfsSize] | (v[at + kFfsSize + 1] << 8) | (v[at + kFfsSize + 2] << 16);
  std::uint8_t sum = 0;
  for (std::size_t i = at + kFfsHeaderSize; i < at + size; ++i) sum = static_cast<std::uint8_t>(sum + v[i]);
  v[at + kFfsFileChecksum] = static_cast<std::uint8_t>(-sum);
}

TEST(FirmwareVolume, WrittenDriversReadBackWithTheirSections) {
  const auto files = ThreeDrivers();
  const auto bytes = Volume(files);
  std::string error;
  const auto fv = ReadFirmwareVolume(bytes, &error);
  ASSERT_TRUE(fv) << error;
  EXPECT_EQ(bytes.size(), fv->length);
  // The written volume is a whole number of blocks.
  EXPECT_EQ(0u, fv->length % kDefaultBlockSize);
  ASSERT_EQ(files.size(), fv->files.size());  // pad files are not listed
  for (std::size_t i = 0; i < files.size(); ++i) {
    const FfsFile& f = fv->files[i];
    SCOPED_TRACE(files[i].ui_name);
    EXPECT_TRUE(f.name == files[i].name);
    EXPECT_EQ(kFileTypeDriver, f.type);
    EXPECT_EQ(files[i].ui_name, f.UiName());
    EXPECT_EQ(files[i].version + " (build " + std::to_string(files[i].build) + ")", f.VersionText());
    const Section* pe = f.Find(kSectionPe32);
    ASSERT_NE(nullptr, pe);
    EXPECT_EQ(files[i].pe32, std::vector<std::uint8_t>(pe->body.begin(), pe->body.end()));
    const Section* dep = f.Find(kSectionDxeDepex);
    if (files[i].depex.empty()) {
      EXPECT_EQ(nullptr, dep);
    } else {
      ASSERT_NE(nullptr, dep);
      EXPECT_EQ(files[i].depex, std::vector<std::uint8_t>(dep->body.begin(), dep->body.end()));
    }
    // Each driver's data, which starts right after its header, lands on kDriverDataAlignment.
    EXPECT_EQ(0u, (f.offset + kFfsHeaderSize) % kDriverDataAlignment);
  }
}

// Checks three refusals: a repeated file name, a UI name with a tab, and an image of 0x1000000
// bytes, one more than 0xFFFFFF. Only the first and last cases check the message text.
TEST(FirmwareVolume, WriterRefusesWhatAFileHeaderCannotHold) {
  std::vector<std::uint8_t> v;
  std::string error;
  auto files = ThreeDrivers();
  files[2].name = files[0].name;
  EXPECT_FALSE(WriteFirmwareVolume(files, kDefaultBlockSize, &v, &error));
  EXPECT_NE(std::string::npos, error.find("share the file name")) << error;
  files = ThreeDrivers();
  files[1].ui_name = "Tab\there";
  EXPECT_FALSE(WriteFirmwareVolume(files, kDefaultBlockSize, &v, &error));
  files = ThreeDrivers();
  files[0].pe32.resize(0x1000000);
  EXPECT_FALSE(WriteFirmwareVolume(files, kDefaultBlockSize, &v, &error));
  EXPECT_NE(std::string::npos, error.find("too large")) << error;
}

// One damage case: `what` names it in failures, and `message` must appear in the error.
struct Corruption {
  const char* what;
  // Changes the volume; returns the offset the error must name.
  std::function<std::size_t(std::vector<std::uint8_t>&, const FirmwareVolume&)> apply;
  const char* message;
};

// Each case damages a fresh copy of the good volume, using offsets taken from the good volume's
// parse. Where needed, the helpers reseal checksums so the intended check is the first to fail.
TEST(FirmwareVolume, CorruptVolumesAreRefusedNamingTheOffset) {
  const std::vector<Corruption> cases = {
      {"volume header checksum",
       [](auto& v, auto&) {
         // The flipped bit is not resealed, so the header checksum catches it at offset 0.
         v[kFvAttributes] ^= 0x01;
         return std::size_t{0};
       },
       "bad volume header checksum"},
      {"signature",
       [](auto& v, auto&) {
         // The signature is checked before the checksum, so no resealing is needed.
         v[kFvSignature] = 'X';
         return kFvSignature;
       },
       "no volume signature"},
      {"volume longer than the data",
       [](auto& v, auto&) {
         // Dropping the last byte leaves the header intact but makes the stated length exceed the
         // data.
         v.resize(v.size() - 1);
         return kFvLength;
       },
       "does not fit"},
      {"file header checksum",
       [](auto& v, auto& fv) {
         // The type change is not resealed, so the second file's header checksum fails.
         v[fv.files[1].offset + kFfsType] = kFileTypeApplication;
         return fv.files[1].offset;
       },
       "bad file header checksum"},
      {"file runs past the volume",
       [](auto& v, auto& fv) {
         const std::size_t at = fv.files[2].offset;
         // The size reaches 8 bytes past the volume end, and the header is resealed so the size
         // check fails first.
         const std::size_t size = v.size() - at + 8;
         v[at + kFfsSize] = static_cast<std::uint8_t>(size);
         v[at + kFfsSize + 1] = static_cast<std::uint8_t>(size >> 8);
         v[at + kFfsSize + 2] = static_cast<std::uint8_t>(size >> 16);
         SetFileHeaderChecksum(v, at);
         return at;
       },
       "runs past the end of the volume"},
      {"section length beyond its file",
       [](auto& v, auto& fv) {
         const Section& s = *fv.files[0].Find(kSectionPe32);
         // The low two size bytes become 0xFFF0, far beyond the 1-byte image's file. The data
         // checksum is resealed, so the section walk is what fails.
         v[s.offset + kSectionSize] = 0xF0;
         v[s.offset + kSectionSize + 1] = 0xFF;
         SetFileDataChecksum(v, fv.files[0].offset);
         return s.offset;
       },
       "bad section length"},
      {"section length below its header",
       [](auto& v, auto& fv) {
         const Section& s = *fv.files[1].Find(kSectionDxeDepex);
         // A section size of 2 is smaller than any section header.
         v[s.offset + kSectionSize] = 2;
         v[s.offset + kSectionSize + 1] = 0;
         v[s.offset + kSectionSize + 2] = 0;
         SetFileDataChecksum(v, fv.files[1].offset);
         return s.offset;
       },
       "bad section length"},
      {"unknown section type",
       [](auto& v, auto& fv) {
         const Section& s = *fv.files[2].Find(kSectionUserInterface);
         // Type 0x7E is outside every known range, and the message must show it in hex.
         v[s.offset + kSectionType] = 0x7E;
         SetFileDataChecksum(v, fv.files[2].offset);
         return s.offset;
       },
       "unknown section type 0x7E"},
      {"file data checksum",
       [](auto& v, auto& fv) {
         // One image byte is flipped and not resealed, so the data checksum fails, reported at the
         // file's offset rather than the section's.
         v[fv.files[0].Find(kSectionPe32)->offset + kSectionHeaderSize] ^= 0x10;
         return fv.files[0].offset;
       },
       "bad file data checksum"},
      {"block map",
       [](auto& v, auto&) {
         // Raises the first block count by one and reseals the header, so only the block-map
         // coverage check fails.
         v[kFvBlockMap] += 1;
         SetVolumeHeaderChecksum(v);
         return kFvBlockMap;
       },
       "block map covers"},
      {"repeated file name",
       [](auto& v, auto& fv) {
         const std::size_t at = fv.files[1].offset;
         // Copies 16 bytes from the first file's header over the second's and reseals it. The
         // error must name the second file's offset.
         std::copy_n(v.begin() + fv.files[0].offset, 16, v.begin() + at);
         SetFileHeaderChecksum(v, at);
         return at;
       },
       "repeats the name"},
      {"data in the free space",
       [](auto& v, auto&) {
         // A nonzero byte near the end must be reported at exactly its own offset.
         v[v.size() - 3] = 0;
         return v.size() - 3;
       },
       "data in the free space"},
      {"misaligned file data",
       [](auto& v, auto& fv) {
         const std::size_t at = fv.files[0].offset;
         // Asks for alignment index 2 (128 bytes), which the first file's data offset does not
         // meet.
         v[at + kFfsAttributes] = static_cast<std::uint8_t>((v[at + kFfsAttributes] & ~kFfsAttribDataAlignmentMask) |
                                                            (2 << kFfsAttribDataAlignmentShift));
         SetFileHeaderChecksum(v, at);
         return at;
       },
       "is not aligned to the 128 bytes"},
  };
  const auto good = Volume(ThreeDrivers());
  std::string error;
  const auto fv = ReadFirmwareVolume(good, &error);
  ASSERT_TRUE(fv) << error;
  for (const Corruption& c : cases) {
    auto bytes = good;
    const std::size_t offset = c.apply(bytes, *fv);
    error.clear();
    EXPECT_FALSE(ReadFirmwareVolume(bytes, &error)) << c.what;
    // rfind with position 0 equals 0 only when the error begins with the expected offset prefix.
    EXPECT_EQ(0u, error.rfind(OffsetText(offset), 0)) << c.what << ": " << error;
    EXPECT_NE(std::string::npos, error.find(c.message)) << c.what << ": " << error;
  }
}

TEST(FirmwareVolume, TruncatedVolumesNeverReadPastTheirBytes) {
  const auto good = Volume(ThreeDrivers());
  // Cuts include empty input, a cut into the first block-map entry, and half the volume. Each must
  // fail with an offset-prefixed error instead of reading past the span.
  for (std::size_t n : {std::size_t{0}, std::size_t{10}, kFvBlockMap + 4, std::size_t{200}, good.size() / 2}) {
    std::string error;
    EXPECT_FALSE(ReadFirmwareVolume(std::span(good).first(n), &error)) << n;
    EXPECT_EQ(0u, error.find("offset 0x")) << error;
  }
}

}  // namespace
