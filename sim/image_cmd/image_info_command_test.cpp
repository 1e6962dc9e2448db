/*
 * Runs RunImageInfoCommand on real files. Each test writes images built by testimg into its own
 * temporary directory, captures both streams and the return code, and parses the output one JSON
 * object per line. The expected digests come from OpenSSL over byte ranges chosen here, not from
 * the driver's code, so the two computations check each other.
 */
#include "sim/image_cmd/image_info_command.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "image_auth_policy/test_image_builder.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

class ImageInfoCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "image_info_XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in the buffer in place, so pattern names the created
    // directory afterwards; a failure ends the test.
    ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
    dir_ = pattern;
  }
  // Removes the directory and every file the test wrote into it.
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(const std::string& name, const Bytes& bytes) {
    const fs::path path = dir_ / name;
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // the command reads it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path.string();
  }

  struct Output {
    int rc;
    std::string out;
    std::string err;
  };
  Output Run(const std::vector<std::string>& files, bool json) {
    // Fresh string streams per call, so each Output holds only that run's text.
    std::ostringstream out, err;
    const int rc = RunImageInfoCommand(files, json, out, err);
    return {rc, out.str(), err.str()};
  }

  fs::path dir_;
};

std::vector<nlohmann::ordered_json> JsonLines(const std::string& text) {
  std::vector<nlohmann::ordered_json> lines;
  std::istringstream in(text);
  // One object per line; a line that is not valid JSON makes parse throw, which fails the test.
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::ordered_json::parse(line));
  return lines;
}

// The Authenticode digest of an image without certificates, formed independently: the
// whole file except the CheckSum field and the certificate directory entry.
std::string DigestWithoutChecksumAndCertEntry(const Bytes& image, std::size_t pe, std::size_t certEntry,
                                              const EVP_MD* md) {
  // Keeps everything before pe + 88, the bytes from pe + 92 up to the entry, and everything after
  // the entry's 8 bytes. This assumes certEntry is at least pe + 92.
  Bytes message(image.begin(), image.begin() + pe + 88);
  message.insert(message.end(), image.begin() + pe + 92, image.begin() + certEntry);
  message.insert(message.end(), image.begin() + certEntry + 8, image.end());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // EVP_MAX_MD_SIZE fits any of the three algorithms; n receives the length actually produced.
  EVP_Digest(message.data(), message.size(), digest, &n, md, nullptr);
  std::string hex;
  char b[3];
  for (unsigned i = 0; i < n; ++i) {
    std::snprintf(b, sizeof(b), "%02x", digest[i]);
    hex += b;
  }
  return hex;
}

TEST_F(ImageInfoCommandTest, JsonLineHoldsTheImageInformationAndTheThreeDigests) {
  testimg::PeLayout layout;
  testimg::PeSpec spec;
  spec.imageBase = 0x180000000ULL;
  const Bytes image = testimg::BuildPe(spec, &layout);
  const std::string file = Write("driver.efi", image);

  const Output o = Run({file}, true);
  EXPECT_EQ(0, o.rc);
  EXPECT_EQ("", o.err);
  const auto lines = JsonLines(o.out);
  ASSERT_EQ(1u, lines.size());
  const nlohmann::ordered_json& j = lines[0];

  const std::vector<std::string> keys = {
      "file",      "ImageAddress",        "ImageSize", "SectionAlignment", "PeHeaderOffset", "SizeOfHeaders", "Machine",
      "ImageType", "RelocationsStripped", "IsTeImage", "ImageError",       "status",         "sha256",        "sha384",
      "sha512"};
  std::vector<std::string> seen;
  // Iterating an ordered_json visits keys in the order the command wrote them, so this checks
  // order as well as presence.
  for (auto it = j.begin(); it != j.end(); ++it) seen.push_back(it.key());
  EXPECT_EQ(keys, seen);

  EXPECT_EQ(file, j["file"]);
  // ImageAddress follows spec.imageBase; the other values come from the builder's defaults.
  EXPECT_EQ(0x180000000ULL, j["ImageAddress"].get<std::uint64_t>());
  EXPECT_EQ(0x3000u, j["ImageSize"].get<std::uint64_t>());
  EXPECT_EQ(0x1000u, j["SectionAlignment"].get<std::uint32_t>());
  EXPECT_EQ(0x80u, j["PeHeaderOffset"].get<std::uint32_t>());
  EXPECT_EQ(0x400u, j["SizeOfHeaders"].get<std::uint64_t>());
  EXPECT_EQ(0x8664, j["Machine"].get<int>());
  EXPECT_EQ(11, j["ImageType"].get<int>());
  EXPECT_EQ(false, j["RelocationsStripped"].get<bool>());
  EXPECT_EQ(false, j["IsTeImage"].get<bool>());
  EXPECT_EQ(0, j["ImageError"].get<int>());
  EXPECT_EQ("EFI_SUCCESS", j["status"]);
  const std::size_t certEntry = layout.Directory(4);
  // Each algorithm is compared with the independent digest over the same ranges.
  EXPECT_EQ(DigestWithoutChecksumAndCertEntry(image, layout.pe, certEntry, EVP_sha256()), j["sha256"]);
  EXPECT_EQ(DigestWithoutChecksumAndCertEntry(image, layout.pe, certEntry, EVP_sha384()), j["sha384"]);
  EXPECT_EQ(DigestWithoutChecksumAndCertEntry(image, layout.pe, certEntry, EVP_sha512()), j["sha512"]);
}

TEST_F(ImageInfoCommandTest, MalformedImagesAreReportedNotFatal) {
  testimg::PeSpec seventeen;
  seventeen.directoryCount = 17;
  testimg::PeSpec arm;
  arm.machine = 0x01C2;
  const Bytes text = {'h', 'e', 'l', 'l', 'o'};
  testimg::TeSpec te;
  struct Case {
    const char* what;
    std::string file;
    const char* status;
    int imageError;
    bool informationShown;
    bool digests;
  };
  // Both PE cases fail in the headers yet still get digests, because the PE signature is found.
  // The text file, the empty file and the TE image get none. The TE image reads successfully, so
  // its fields are shown.
  const Case cases[] = {
      {"17 data directories", Write("dirs.efi", testimg::BuildPe(seventeen)), "EFI_UNSUPPORTED", 11, false, true},
      {"ARM machine", Write("arm.efi", testimg::BuildPe(arm)), "EFI_UNSUPPORTED", 0, false, true},
      {"five bytes of text", Write("notes.txt", text), "EFI_INVALID_PARAMETER", 1, false, false},
      {"empty file", Write("empty.efi", {}), "EFI_INVALID_PARAMETER", 1, false, false},
      {"TE image", Write("te.efi", testimg::BuildTe(te)), "EFI_SUCCESS", 0, true, false},
  };
  std::vector<std::string> files;
  for (const Case& c : cases) files.push_back(c.file);
  const Output o = Run(files, true);
  // Malformed images are reports, so the return code stays 0 and nothing goes to err.
  EXPECT_EQ(0, o.rc);
  EXPECT_EQ("", o.err);
  const auto lines = JsonLines(o.out);
  ASSERT_EQ(std::size(cases), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Case& c = cases[i];
    const nlohmann::ordered_json& j = lines[i];
    EXPECT_EQ(c.file, j["file"]) << c.what;
    EXPECT_EQ(c.status, j["status"]) << c.what;
    EXPECT_EQ(c.imageError, j["ImageError"].get<int>()) << c.what;
    // Machine and IsTeImage stand for the header fields, which are null whenever the status is a
    // failure.
    EXPECT_EQ(c.informationShown, !j["Machine"].is_null()) << c.what;
    EXPECT_EQ(c.informationShown, !j["IsTeImage"].is_null()) << c.what;
    for (const char* key : {"sha256", "sha384", "sha512"})
      EXPECT_EQ(c.digests, j[key].is_string()) << c.what << " " << key;
  }
  // The fifth case is the TE image, the only one with IsTeImage true.
  EXPECT_TRUE(lines[4]["IsTeImage"].get<bool>());
}

TEST_F(ImageInfoCommandTest, UnreadableFilesGiveOneLineEachAndAFailingExit) {
  const std::string good = Write("good.efi", testimg::BuildPe({}));
  const std::string missing = (dir_ / "missing.efi").string();
  const std::string directory = dir_.string();
  // The readable file sits between the two unreadable ones, and the error lines must come in file
  // order.
  const Output o = Run({missing, good, directory}, true);
  EXPECT_EQ(1, o.rc);
  EXPECT_EQ(1u, JsonLines(o.out).size()) << "the readable file is still reported";
  std::istringstream err(o.err);
  std::string first, second, third;
  // Exactly two error lines, each the command name, the path and the reason.
  ASSERT_TRUE(std::getline(err, first));
  ASSERT_TRUE(std::getline(err, second));
  EXPECT_FALSE(std::getline(err, third));
  EXPECT_EQ("boardsim image info: cannot read " + missing + ": No such file or directory", first);
  EXPECT_EQ("boardsim image info: cannot read " + directory + ": is a directory", second);

  // With no files the command returns 2 before any report, writing only to err.
  const Output none = Run({}, false);
  EXPECT_EQ(2, none.rc);
  EXPECT_EQ("", none.out);
  EXPECT_NE("", none.err);
}

TEST_F(ImageInfoCommandTest, TextReportNamesMachineSubsystemAndFailures) {
  testimg::PeSpec seventeen;
  seventeen.directoryCount = 17;
  const std::string good = Write("good.efi", testimg::BuildPe({}));
  const std::string bad = Write("bad.efi", testimg::BuildPe(seventeen));
  const Output o = Run({good, bad}, false);
  EXPECT_EQ(0, o.rc);
  const std::string expectedGood = good +
                                   "\n"
                                   "  ImageAddress        0x0000000010000000\n"
                                   "  ImageSize           0x00003000\n"
                                   "  SectionAlignment    0x00001000\n"
                                   "  PeHeaderOffset      0x00000080\n"
                                   "  SizeOfHeaders       0x00000400\n"
                                   "  Machine             0x8664 (x64)\n"
                                   "  ImageType           11 (EFI boot-service driver)\n"
                                   "  RelocationsStripped no\n"
                                   "  IsTeImage           no\n"
                                   "  status              EFI_SUCCESS\n";
  // Position 0 means the good report opens the output. Its digest lines follow the status line, so
  // only this prefix is compared.
  EXPECT_EQ(0u, o.out.find(expectedGood)) << o.out;
  // The failed report shows only status and ImageError with its text.
  EXPECT_NE(std::string::npos, o.out.find(bad + "\n"
                                                "  status              EFI_UNSUPPORTED\n"
                                                "  ImageError          11 (inconsistent headers)\n"))
      << o.out;
}

}  // namespace
