// Agreement with tools no one here wrote: the Authenticode digests computed by the
// driver's code equal those of osslsigncode and pesign, and the header values equal those
// objdump prints, on this project's own firmware images (unsigned, signed with sbsign and
// with osslsigncode under keys made for the test) and on Debian's signed grub image, which
// is read as data and never run.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "image_auth_policy/image_digest.h"
#include "image_auth_policy/image_info.h"
#include "sim/image_cmd/pool_boot_services.h"
#include "sim/signature/signature_service.h"

namespace {

namespace fs = std::filesystem;

// Outcome of one shell run; exitCode stays -1 when the pipe could not be opened or the child did
// not exit normally.
struct Command {
  int exitCode;
  std::string output;  // stdout and stderr together
};

// Runs the command through popen with stderr merged into stdout, reading 4096-byte chunks until
// fread returns 0, so output of any length is kept whole.
Command Shell(const std::string& command) {
  Command result{-1, {}};
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> chunk;
  size_t n;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) result.output.append(chunk.data(), n);
  const int status = ::pclose(pipe);
  // A child killed by a signal has no exit status, so it counts as -1 like a failed popen.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Wraps the path in single quotes so temporary directory names with spaces stay one shell
// argument.
std::string Quote(const fs::path& path) { return "'" + path.string() + "'"; }

// The shell builtin `command -v` exits 0 only when it finds the name on PATH.
bool HaveTool(const char* name) { return Shell(std::string("command -v ") + name).exitCode == 0; }

std::string Lower(std::string s) {
  // The cast to unsigned char is needed because tolower on a negative char value is undefined.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// The first capture of `pattern` in `text`, lower-cased; empty when absent.
std::string Find(const std::string& text, const std::string& pattern) {
  std::smatch m;
  // m[1] is the first capture group; it is lower-cased so tool output compares with the lower-case
  // hex this test prints.
  return std::regex_search(text, m, std::regex(pattern)) ? Lower(m[1].str()) : std::string();
}

std::vector<UINT8> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened yields an empty vector, because the stream iterator reaches its
  // end at once.
  return std::vector<UINT8>(std::istreambuf_iterator<char>(in), {});
}

class AuthenticodeAgreementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Any missing tool skips the whole test before a directory is made, which leaves dir_ empty
    // for TearDown.
    for (const char* tool : {"osslsigncode", "pesign", "sbsign", "openssl", "objdump"})
      if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed (scripts/deps.sh installs it)";
    std::string pattern = (fs::temp_directory_path() / "authenticode_XXXXXX").string();
    // mkdtemp overwrites the XXXXXX in place, hence the writable data() of a local string.
    ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
    dir_ = pattern;
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // This project's firmware images from the build directory.
  std::vector<fs::path> OwnImages() {
    std::vector<fs::path> images;
    const char* build = std::getenv("FW_BUILD_DIR");
    if (build == nullptr) return images;
    std::error_code ec;
    // The error_code overload turns a missing efi directory into an empty loop instead of an
    // exception; sorting keeps the image order stable between runs.
    for (const auto& entry : fs::directory_iterator(fs::path(build) / "efi", ec))
      if (entry.path().extension() == ".efi") images.push_back(entry.path());
    std::sort(images.begin(), images.end());
    return images;
  }

  // SHA-256, SHA-384 and SHA-512 by the driver's code; empty strings where it fails.
  std::array<std::string, 3> OurDigests(const fs::path& file) {
    const std::vector<UINT8> bytes = ReadFile(file);
    ScopedPoolBootServices pool;
    // BoundedImageRead reads through Handle from this buffer; ReadImageInfo must succeed first
    // because it supplies the PE header offset the digest needs.
    ImageBuffer buffer{bytes.data(), bytes.size()};
    ImageContext context{};
    context.ReadFile = BoundedImageRead;
    context.Handle = &buffer;
    EXPECT_EQ(EFI_SUCCESS, ReadImageInfo(&context)) << file << " ImageError " << context.ImageError;
    std::array<std::string, 3> hex;
    const UINT32 indices[] = {kDigestSha256, kDigestSha384, kDigestSha512};
    for (int i = 0; i < 3; ++i) {
      ImageDigest digest{};
      // A failed digest leaves its slot empty, which then fails the comparison with the tool's
      // value.
      if (!ComputeImageDigest(SimSignatureService(), buffer, context.PeHeaderOffset, indices[i], &digest)) continue;
      char b[3];
      // Two lower-case hex digits per byte, so a 32-byte SHA-256 gives 64 characters; b holds two
      // digits and the terminator.
      for (UINT32 k = 0; k < digest.DigestSize; ++k) {
        std::snprintf(b, sizeof(b), "%02x", digest.Value[k]);
        hex[i] += b;
      }
    }
    return hex;
  }

  std::string Pesign(const fs::path& file) {
    // pesign -h prints the image's SHA-256 Authenticode hash.
    const Command c = Shell("pesign -h -i " + Quote(file));
    EXPECT_EQ(0, c.exitCode) << c.output;
    return Find(c.output, "hash: ([0-9a-fA-F]+)");
  }

  std::string OsslsigncodeCalculated(const fs::path& file) {
    // The exit status is not checked; when the line is absent the empty result fails the
    // comparison with ours.
    const Command c = Shell("osslsigncode verify -in " + Quote(file));
    return Find(c.output, "Calculated message digest *: *([0-9A-Fa-f]+)");
  }

  // The digest osslsigncode embeds in the indirect data it would sign.
  std::string OsslsigncodeExtract(const fs::path& file, const char* algorithm) {
    // The file name plus the algorithm keeps each extracted structure distinct in dir_, e.g.
    // a.efi.sha384.der.
    const fs::path der = dir_ / (file.filename().string() + "." + algorithm + ".der");
    const Command extract =
        Shell(std::string("osslsigncode extract-data -h ") + algorithm + " -in " + Quote(file) + " -out " + Quote(der));
    EXPECT_EQ(0, extract.exitCode) << extract.output;
    const Command parse = Shell("openssl asn1parse -inform DER -in " + Quote(der));
    EXPECT_EQ(0, parse.exitCode) << parse.output;
    // The parse must mention the requested algorithm, e.g. ":sha384", so the digest taken below
    // belongs to it.
    EXPECT_NE(std::string::npos, parse.output.find(std::string(":") + algorithm)) << parse.output;
    // The first hex-dumped OCTET STRING in the parse is taken as the digest.
    return Find(parse.output, "OCTET STRING +\\[HEX DUMP\\]:([0-9A-Fa-f]+)");
  }

  // A code-signing certificate under a test CA, made with openssl for this test only.
  void MakeKeys() {
    const std::string d = Quote(dir_);
    // A CA certificate marked CA:TRUE, then a signer certificate issued by it with the codeSigning
    // extended key usage, all written into dir_ through cd.
    const Command c = Shell(
        "cd " + d +
        " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 2 -subj /CN=TestCA"
        " -addext basicConstraints=critical,CA:TRUE"
        " && openssl req -newkey rsa:2048 -nodes -keyout db.key -out db.csr -subj /CN=TestSigner"
        " && printf 'extendedKeyUsage=codeSigning\\n' > ext"
        " && openssl x509 -req -in db.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out db.crt -days 2 -extfile ext");
    ASSERT_EQ(0, c.exitCode) << c.output;
  }

  fs::path Sign(const fs::path& file, const std::string& how) {
    const fs::path out = dir_ / (file.stem().string() + "." + how + ".efi");
    const std::string key = Quote(dir_ / "db.key"), cert = Quote(dir_ / "db.crt");
    // "sbsign" selects sbsign; any other value is passed to osslsigncode as its -h digest
    // algorithm, and the output is named <stem>.<how>.efi, e.g. boot.sha384.efi.
    const std::string command =
        how == "sbsign" ? "sbsign --key " + key + " --cert " + cert + " --output " + Quote(out) + " " + Quote(file)
                        : "osslsigncode sign -certs " + cert + " -key " + key + " -h " + how + " -in " + Quote(file) +
                              " -out " + Quote(out);
    const Command c = Shell(command);
    EXPECT_EQ(0, c.exitCode) << c.output;
    return out;
  }

  // Signed files: the tools' SHA-256 (or the signing algorithm's digest for
  // osslsigncode verify) and the extracted SHA-384/SHA-512 equal ours.
  void ExpectSignedAgreement(const fs::path& signedFile, int verifiedIndex) {
    const auto ours = OurDigests(signedFile);
    SCOPED_TRACE(signedFile.string());
    ASSERT_FALSE(ours[0].empty());
    EXPECT_EQ(ours[verifiedIndex], OsslsigncodeCalculated(signedFile));
    EXPECT_EQ(ours[0], Pesign(signedFile));
    EXPECT_EQ(ours[1], OsslsigncodeExtract(signedFile, "sha384"));
    EXPECT_EQ(ours[2], OsslsigncodeExtract(signedFile, "sha512"));
  }

  // ReadImageInfo's values against objdump's view of the optional header.
  void ExpectHeaderAgreement(const fs::path& file) {
    SCOPED_TRACE(file.string());
    const std::vector<UINT8> bytes = ReadFile(file);
    ScopedPoolBootServices pool;
    ImageBuffer buffer{bytes.data(), bytes.size()};
    ImageContext c{};
    c.ReadFile = BoundedImageRead;
    c.Handle = &buffer;
    ASSERT_EQ(EFI_SUCCESS, ReadImageInfo(&c)) << "ImageError " << c.ImageError;
    const Command dump = Shell("objdump -p " + Quote(file));
    ASSERT_EQ(0, dump.exitCode) << dump.output;
    // Each field is matched at a line start; a field objdump does not print becomes ~0, so it
    // fails the comparison instead of matching a zero.
    auto field = [&](const char* name) {
      const std::string hex = Find(dump.output, std::string("\n") + name + "\\s+([0-9a-fA-F]+)");
      return hex.empty() ? ~0ULL : std::stoull(hex, nullptr, 16);
    };
    EXPECT_EQ(field("ImageBase"), c.ImageAddress);
    EXPECT_EQ(field("SectionAlignment"), c.SectionAlignment);
    EXPECT_EQ(field("SizeOfImage"), c.ImageSize);
    EXPECT_EQ(field("SizeOfHeaders"), c.SizeOfHeaders);
    EXPECT_EQ(field("Subsystem"), c.ImageType);
    // Bit 0 of the COFF Characteristics is IMAGE_FILE_RELOCS_STRIPPED.
    EXPECT_EQ((field("Characteristics") & 1) != 0, c.RelocationsStripped);
    // 0x8664 is the PE machine type for x86-64.
    EXPECT_EQ(0x8664, c.Machine);
    EXPECT_FALSE(c.IsTeImage);
  }

  fs::path dir_;
};

TEST_F(AuthenticodeAgreementTest, OwnImagesUnsigned) {
  const auto images = OwnImages();
  if (images.empty()) GTEST_SKIP() << "no firmware images under $FW_BUILD_DIR/efi";
  for (const fs::path& image : images) {
    SCOPED_TRACE(image.string());
    ExpectHeaderAgreement(image);
    const auto ours = OurDigests(image);
    ASSERT_FALSE(ours[0].empty());
    EXPECT_EQ(ours[0], Pesign(image));
    // osslsigncode pads an unsigned file to a multiple of 8 before hashing; this digest
    // does not, so only such files are compared with it.
    if (fs::file_size(image) % 8 == 0) {
      EXPECT_EQ(ours[0], OsslsigncodeExtract(image, "sha256"));
      EXPECT_EQ(ours[1], OsslsigncodeExtract(image, "sha384"));
      EXPECT_EQ(ours[2], OsslsigncodeExtract(image, "sha512"));
    }
  }
}

TEST_F(AuthenticodeAgreementTest, OwnImagesSignedWithSbsignAndOsslsigncode) {
  const auto images = OwnImages();
  if (images.empty()) GTEST_SKIP() << "no firmware images under $FW_BUILD_DIR/efi";
  // Each image is signed four times: by sbsign and by osslsigncode with each of the three digest
  // algorithms; the header is rechecked only on the sbsign output.
  MakeKeys();
  for (const fs::path& image : images) {
    const fs::path bySbsign = Sign(image, "sbsign");
    ExpectSignedAgreement(bySbsign, 0);
    ExpectHeaderAgreement(bySbsign);
    ExpectSignedAgreement(Sign(image, "sha256"), 0);
    ExpectSignedAgreement(Sign(image, "sha384"), 1);
    ExpectSignedAgreement(Sign(image, "sha512"), 2);
  }
}

TEST_F(AuthenticodeAgreementTest, DebianSignedGrub) {
  // apt-get download fetches the package into dir_ without installing it; a failed download or no
  // .deb skips the test.
  const Command download = Shell("cd " + Quote(dir_) + " && apt-get download grub-efi-amd64-signed");
  fs::path deb;
  for (const auto& entry : fs::directory_iterator(dir_))
    if (entry.path().extension() == ".deb") deb = entry.path();
  if (download.exitCode != 0 || deb.empty())
    GTEST_SKIP() << "grub-efi-amd64-signed could not be downloaded: " << download.output;
  // dpkg-deb -x only unpacks the package's files under dir_/pkg.
  const Command unpack = Shell("dpkg-deb -x " + Quote(deb) + " " + Quote(dir_ / "pkg"));
  ASSERT_EQ(0, unpack.exitCode) << unpack.output;
  const fs::path grub = dir_ / "pkg/usr/lib/grub/x86_64-efi-signed/grubx64.efi.signed";
  ASSERT_TRUE(fs::exists(grub));
  ExpectHeaderAgreement(grub);
  // Index 0: the test expects grub's signature digest to be SHA-256.
  ExpectSignedAgreement(grub, 0);
}

}  // namespace
