// boardsim's firmware-volume commands as a user runs them: `fv list` on the built volume,
// `boot --fv` dispatching from it, and corrupt volumes refused before anything boots.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>

#include "sim/fv/ffs_layout.h"
#include "sim/fv/volume_reader.h"
#include "sim/testing/file_text.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

const char* const kDrivers[] = {"AmlNamePatcher", "PlatformServices", "ImageAuthPolicy", "HotPlugPadding",
                                "AcpiFixups",     "AcpiTableManager", "SetupDefaults",   "EntryListFilter"};

struct Result {
  int status;
  std::string out;
  std::string err;
};

// Reads the whole file as raw bytes; istreambuf_iterator keeps every byte, including whitespace
// and zeros that formatted input would skip, and a missing file gives an empty vector.
Bytes ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Each test gets a scratch directory named by the process id, removed after the test, and the path
// of the built Platform.fv under FW_BUILD_DIR.
class FvCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("fv_command_" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs boardsim through the shell with stdout and stderr sent to the files o and e in the
  // scratch directory, then reads both back; each call overwrites those files, so the Result must
  // be taken before the next call. A status of -1 means the process did not exit normally.
  Result Boardsim(const std::string& args) {
    const std::string cmd = std::string(std::getenv("FW_BUILD_DIR")) + "/bin/boardsim " + args + " >" +
                            (dir_ / "o").string() + " 2>" + (dir_ / "e").string();
    const int raw = std::system(cmd.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, sim::testing::FileText(dir_ / "o"),
            sim::testing::FileText(dir_ / "e")};
  }

  fs::path dir_;
  const fs::path volume_ = fs::path(std::getenv("FW_BUILD_DIR")) / "efi" / "Platform.fv";
};

// The block `fv list` prints for the file whose name line mentions `name`.
std::string Block(const std::string& listing, const std::string& name) {
  // The two spaces after the name stop it from matching a longer name that begins with it, and the
  // DRIVER tag ties the match to a file's name line.
  const std::size_t at = listing.find("  DRIVER  " + name + "  ");
  if (at == std::string::npos) return "";
  // rfind finds the newline before the match (npos on the first line, and npos + 1 wraps to 0), so
  // the block starts at its line; it ends at the next blank line, or runs to the end when find
  // returns npos.
  const std::size_t start = listing.rfind('\n', at) + 1;
  return listing.substr(start, listing.find("\n\n", at) - start);
}

TEST_F(FvCommand, ListShowsEveryDriverWithGuidSizeVersionAndDependency) {
  const Result r = Boardsim("fv list " + volume_.string());
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("8 files")) << r.out;
  const Bytes bytes = ReadBytes(volume_);
  std::string error;
  const auto fv = sim::fv::ReadFirmwareVolume(bytes, &error);
  ASSERT_TRUE(fv) << error;
  for (const char* name : kDrivers) {
    SCOPED_TRACE(name);
    const std::string block = Block(r.out, name);
    ASSERT_FALSE(block.empty()) << r.out;
    // A GUID in text form is 36 characters, 32 hex digits and four hyphens, so a block that opens
    // with the file GUID has its DRIVER tag at column 36.
    EXPECT_EQ(36u, block.find("  DRIVER")) << "starts with the file GUID";
    EXPECT_NE(std::string::npos, block.find("  version     0.1 (build 1)"));
    EXPECT_NE(std::string::npos, block.find("  depends on  "));
    EXPECT_EQ(std::string::npos, block.find("malformed"));
    // The PE32 size in the listing must equal the size of the linked .efi beside the volume,
    // printed in upper-case hex by %zX.
    const std::string efi = sim::testing::FileText(volume_.parent_path() / (std::string(name) + ".efi"));
    char size[32];
    std::snprintf(size, sizeof size, "PE32 image  0x%zX bytes", efi.size());
    EXPECT_NE(std::string::npos, block.find(size)) << block;
  }
  // The table store's clients wait for both of its protocols.
  EXPECT_NE(std::string::npos,
            Block(r.out, "AmlNamePatcher").find("depends on  EFI_ACPI_TABLE_PROTOCOL AND EFI_ACPI_SDT_PROTOCOL"));
}

TEST_F(FvCommand, BootFromTheVolumeDispatchesEveryDriverFileInBothImageModes) {
  // Each mode writes to its own output directory, so the report.txt check for the second mode
  // cannot pass on the first mode's file.
  for (const char* mode : {"host", "efi"}) {
    SCOPED_TRACE(mode);
    const fs::path out = dir_ / (std::string("out-") + mode);
    const Result r = Boardsim("boot --fv " + volume_.string() + " --images " + mode + " --out " + out.string());
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("Drivers from firmware volume " + volume_.string())) << r.out;
    EXPECT_NE(std::string::npos, r.out.find(std::string("Images: ") + mode)) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("not dispatched")) << r.out;
    for (const char* name : kDrivers) {
      // Each driver's row in the dispatch table ends its entry point with EFI_SUCCESS.
      const std::size_t row = r.out.find(std::string(" ") + name + " ", r.out.find("Drivers, in dispatch order:"));
      ASSERT_NE(std::string::npos, row) << name;
      const std::string line = r.out.substr(row, r.out.find('\n', row) - row);
      EXPECT_NE(std::string::npos, line.find("EFI_SUCCESS")) << line;
    }
    EXPECT_NE(std::string::npos, r.out.find("Problems noticed by the simulator: none")) << r.out;
    EXPECT_TRUE(fs::exists(out / "report.txt"));
  }
}

// A case has a label for SCOPED_TRACE, an edit applied to a copy of the good bytes (the parsed
// volume gives the file and section offsets), and the text stderr must contain.
struct Corruption {
  const char* what;
  std::function<void(Bytes&, const sim::fv::FirmwareVolume&)> apply;
  const char* message;
};

TEST_F(FvCommand, CorruptVolumeIsRefusedNamingTheOffsetAndBootsNothing) {
  using namespace sim::fv;
  const Bytes good = ReadBytes(volume_);
  std::string error;
  const auto fv = ReadFirmwareVolume(good, &error);
  ASSERT_TRUE(fv) << error;
  // Stores `size` as a 24-bit little-endian field, the width of FFS file and section sizes; for
  // example 0x200000 is written as the bytes 00 00 20.
  const auto size24 = [](Bytes& v, std::size_t at, std::size_t size) {
    for (int i = 0; i < 3; ++i) v[at + i] = static_cast<std::uint8_t>(size >> (8 * i));
  };
  // After a change inside a file: its data checksum made to match again.
  const auto resum = [](Bytes& v, const FfsFile& f) {
    // Adds up the file's data after the header and stores the negation in the data checksum byte,
    // so data plus checksum sum to zero mod 256; data summing to 0x30 gets 0xD0. The checksum then
    // passes, so only the intended fault is left to report.
    std::uint8_t sum = 0;
    for (std::size_t i = f.offset + kFfsHeaderSize; i < f.offset + f.size; ++i)
      sum = static_cast<std::uint8_t>(sum + v[i]);
    v[f.offset + kFfsFileChecksum] = static_cast<std::uint8_t>(-sum);
  };
  const std::vector<Corruption> cases = {
      {"header checksum", [](Bytes& v, auto&) { v[kFvChecksum] ^= 0x40; }, "offset 0x0: bad volume header checksum"},
      {"file past the volume",
       [&](Bytes& v, const FirmwareVolume& f) {
         // The last file's size grows past the end, with a header checksum to match.
         const std::size_t at = f.files.back().offset;
         // The new size is the bytes left from the file's start plus 16, so the file ends 16 bytes
         // past the volume.
         size24(v, at + kFfsSize, v.size() - at + 16);
         // The header checksum byte is zeroed first so its old value does not count; the state and
         // file checksum bytes are left out of the sum, and the negated total makes the header sum
         // to zero again.
         v[at + kFfsHeaderChecksum] = 0;
         std::uint8_t sum = 0;
         for (std::size_t i = 0; i < kFfsHeaderSize; ++i)
           if (i != kFfsState && i != kFfsFileChecksum) sum = static_cast<std::uint8_t>(sum + v[at + i]);
         v[at + kFfsHeaderChecksum] = static_cast<std::uint8_t>(-sum);
       },
       "runs past the end of the volume"},
      {"section length",
       [&](Bytes& v, const FirmwareVolume& f) {
         // A length of 0x200000 reaches far beyond the file; the data checksum is then summed
         // again so the section length is the fault that gets reported.
         const Section* s = f.files[2].Find(kSectionUserInterface);
         size24(v, s->offset + kSectionSize, 0x200000);
         resum(v, f.files[2]);
       },
       "bad section length"},
      {"unknown section type",
       [&](Bytes& v, const FirmwareVolume& f) {
         // The type byte of the version section becomes 0x55, the value the expected message
         // names.
         v[f.files[4].Find(kSectionVersion)->offset + kSectionType] = 0x55;
         resum(v, f.files[4]);
       },
       "unknown section type 0x55"},
  };
  for (const Corruption& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case edits a fresh copy of the good bytes, so earlier corruptions do not carry into
    // later cases.
    Bytes bad = good;
    c.apply(bad, *fv);
    const fs::path file = dir_ / "bad.fv";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bad.data()), bad.size());
    // The pointer difference is the case's index, which gives each case its own output directory.
    const fs::path out = dir_ / (std::string("out-") + std::to_string(&c - cases.data()));
    const Result r = Boardsim("boot --fv " + file.string() + " --out " + out.string());
    // Exit status 1, empty stdout and neither report.txt nor varstore.sqlite written together show
    // the volume was refused before any boot began.
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find(file.string() + ": offset 0x")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
    EXPECT_EQ("", r.out);
    EXPECT_FALSE(fs::exists(out / "report.txt"));
    EXPECT_FALSE(fs::exists(out / "varstore.sqlite"));
    // fv list must refuse the same bytes with the same message.
    const Result list = Boardsim("fv list " + file.string());
    EXPECT_EQ(1, list.status);
    EXPECT_NE(std::string::npos, list.err.find(c.message)) << list.err;
  }
}

}  // namespace
