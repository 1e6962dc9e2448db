/*
 * Checks the archive's byte layout at fixed header offsets and, when a cpio tool is installed,
 * that extracting it reproduces the directory, the file bytes and the exec bit.
 */
#include "sim/os_check/cpio_writer.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace sim {
namespace {

namespace fs = std::filesystem;

TEST(CpioWriter, NewcHeadersNamesAndDataAreFourByteAligned) {
  const std::vector<std::uint8_t> a = CpioArchive({{"ab", 0100644, {1, 2, 3}}});
  ASSERT_GE(a.size(), 110u);
  EXPECT_EQ("070701", std::string(a.begin(), a.begin() + 6));
  // The mode is the second field after the six-byte magic, at offset 14; 0100644 octal is 0x81A4.
  EXPECT_EQ("000081A4", std::string(a.begin() + 14, a.begin() + 22)) << "mode";
  // The file size is the seventh field, at 6 + 6 × 8 = 54; the name size is the twelfth, at 94.
  EXPECT_EQ("00000003", std::string(a.begin() + 54, a.begin() + 62)) << "file size";
  EXPECT_EQ("00000003", std::string(a.begin() + 94, a.begin() + 102)) << "name size with its NUL";
  // Header 110 + "ab\0" = 113, padded to 116; data 3 bytes, padded to 120.
  EXPECT_EQ((std::vector<std::uint8_t>{1, 2, 3, 0}), std::vector<std::uint8_t>(a.begin() + 116, a.begin() + 120));
  EXPECT_EQ("070701", std::string(a.begin() + 120, a.begin() + 126)) << "the trailer follows";
  EXPECT_EQ(0u, a.size() % 4);
}

// GNU cpio reads the archive back: the names, the modes and the bytes.
TEST(CpioWriter, GnuCpioExtractsWhatWasWritten) {
  // Skips rather than fails when no cpio command is on the PATH.
  if (std::system("command -v cpio >/dev/null 2>&1") != 0) GTEST_SKIP() << "cpio is not installed";
  // The process ID keeps this scratch directory apart from those of other test runs.
  const fs::path dir = fs::temp_directory_path() / ("cpio_writer_" + std::to_string(getpid()));
  fs::create_directories(dir / "x");
  const std::vector<std::uint8_t> script = {'#', '!', '/', 'b', 'i', 'n', '\n'};
  // The directory entry precedes the file inside it, and init gets mode 0100755 so the exec bit
  // can be checked after extraction.
  const std::vector<std::uint8_t> archive = CpioArchive(
      {{"kernel", 040755, {}}, {"kernel/DSDT.aml", 0100644, {0x44, 0x53, 0x44, 0x54, 0}}, {"init", 0100755, script}});
  std::ofstream(dir / "a.cpio", std::ios::binary)
      .write(reinterpret_cast<const char*>(archive.data()), static_cast<std::streamsize>(archive.size()));
  // Extraction runs inside x with -d so kernel/ is created; stderr goes to err.txt, which must
  // stay empty, so any cpio warning fails the test.
  const std::string cmd = "cd " + (dir / "x").string() + " && cpio -i -d --quiet < ../a.cpio 2>../err.txt";
  ASSERT_EQ(0, std::system(cmd.c_str()));
  std::ifstream dsdt(dir / "x/kernel/DSDT.aml", std::ios::binary);
  EXPECT_EQ((std::vector<std::uint8_t>{0x44, 0x53, 0x44, 0x54, 0}),
            std::vector<std::uint8_t>(std::istreambuf_iterator<char>(dsdt), {}));
  EXPECT_TRUE(fs::is_directory(dir / "x/kernel"));
  EXPECT_NE(fs::perms::none, fs::status(dir / "x/init").permissions() & fs::perms::owner_exec);
  EXPECT_EQ(0u, fs::file_size(dir / "err.txt"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace sim
