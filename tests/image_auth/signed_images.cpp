/*
 * Holds the helpers the image tests share: running a shell command and capturing its output,
 * quoting paths, and reading and writing byte files. Workshop's constructor builds every fixture
 * in one scratch folder in a fixed order. It checks that the tools are installed, copies the built
 * image as unsigned.efi, makes keys and certificates, writes signature lists, and signs copies of
 * the image. Any failed step leaves a reason in skipped_ and tests skip on it. AppendSignatureOf
 * splices one image's certificate table onto another's, and the const getters read files back from
 * dir_.
 */
#include "tests/image_auth/signed_images.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <array>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <regex>

namespace signedimg {

Command Shell(const std::string& command) {
  Command result{-1, {}};
  // Appending 2>&1 makes output hold stderr too, so a failed tool's message reaches the skip
  // reason or a test failure.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> chunk;
  size_t n;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) result.output.append(chunk.data(), n);
  const int status = ::pclose(pipe);
  // A process ended by a signal, like a failed popen, reports -1, so it never counts as success.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string Quote(const fs::path& path) { return "'" + path.string() + "'"; }

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool Workshop::Run(const std::string& command) {
  const Command c = Shell("cd " + Quote(dir_) + " && " + command);
  // Only the first failure is kept, since later failures usually follow from it; the remaining
  // commands still run.
  if (c.exitCode != 0 && skipped_.empty()) skipped_ = "`" + command + "` failed: " + c.output;
  return c.exitCode == 0;
}

// The tool check and the image check return early, so no scratch folder exists and the destructor
// removes nothing.
Workshop::Workshop() {
  for (const char* tool :
       {"openssl", "osslsigncode", "sbsign", "sbverify", "cert-to-efi-sig-list", "hash-to-efi-sig-list"})
    if (Shell(std::string("command -v ") + tool).exitCode != 0) {
      skipped_ = std::string(tool) + " is not installed (scripts/deps.sh installs it)";
      return;
    }
  const char* build = std::getenv("FW_BUILD_DIR");
  const fs::path base = build == nullptr ? fs::path() : fs::path(build) / "efi" / "EntryListFilter.efi";
  if (build == nullptr || !fs::exists(base)) {
    skipped_ = "no firmware image under $FW_BUILD_DIR/efi";
    return;
  }
  std::string pattern = (fs::temp_directory_path() / "signed_images_XXXXXX").string();
  // mkdtemp replaces the XXXXXX in the buffer in place, which is why a mutable string is passed
  // and then used as dir_.
  if (::mkdtemp(pattern.data()) == nullptr) {
    skipped_ = "no scratch folder";
    return;
  }
  dir_ = pattern;
  fs::copy_file(base, dir_ / "unsigned.efi");

  const std::string ca = " -addext basicConstraints=critical,CA:TRUE";
  Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 2 -subj /CN=TestCA" + ca);
  Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -out other.crt -days 2 -subj /CN=OtherCA" + ca);
  Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout tsaroot.key -out tsaroot.crt -days 2 -subj /CN=TsaRoot" + ca);
  Run("openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr -subj /CN=TestSigner");
  Run("printf 'extendedKeyUsage=codeSigning\\n' > signer.ext");
  Run("openssl x509 -req -in signer.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out signer.crt -days 2 "
      "-extfile signer.ext");
  Run("openssl req -newkey rsa:2048 -nodes -keyout tsa.key -out tsa.csr -subj /CN=TestTsa");
  Run("printf 'extendedKeyUsage=critical,timeStamping\\n' > tsa.ext");
  Run("openssl x509 -req -in tsa.csr -CA tsaroot.crt -CAkey tsaroot.key -CAcreateserial -out tsa.crt -days 2 "
      "-extfile tsa.ext");
  Run("cat tsa.crt tsaroot.crt > tsachain.pem");
  for (const char* name : {"ca", "signer", "other", "tsa", "tsaroot"}) {
    Run(std::string("openssl x509 -in ") + name + ".crt -outform DER -out " + name + ".der");
    // Each certificate's list is written with the same owner GUID; the DER copies feed
    // CertificateDer and TbsDer.
    Run(std::string("cert-to-efi-sig-list -g 11111111-2222-3333-4444-555555555555 ") + name + ".crt " + name + ".esl");
  }

  Run("hash-to-efi-sig-list unsigned.efi unsigned.hash.esl");
  Run("sbsign --key signer.key --cert signer.crt --output sbsign.efi unsigned.efi");
  for (const char* h : {"sha256", "sha384", "sha512"})
    Run(std::string("osslsigncode sign -certs signer.crt -key signer.key -h ") + h + " -in unsigned.efi -out " + h +
        ".efi");
  // The authority's certificates are valid from now on; a signing time inside that span
  // lets osslsigncode verify the timestamp too.
  timestampTime_ = std::time(nullptr) + 600;
  Run("osslsigncode sign -certs signer.crt -key signer.key -h sha256 -TSA-certs tsachain.pem -TSA-key tsa.key "
      "-TSA-time " +
      std::to_string(timestampTime_) + " -in unsigned.efi -out timestamped.efi");
  // A timestamp past 2038, when seconds since 1970 no longer fit a signed 32-bit count.
  Run("osslsigncode sign -certs signer.crt -key signer.key -h sha256 -TSA-certs tsachain.pem -TSA-key tsa.key "
      "-TSA-time " +
      std::to_string(kTimestamp2040) + " -in unsigned.efi -out timestamped2040.efi");
  // Two signatures in one certificate table: one under the unrelated CA first, then the
  // signer's.
  Run("osslsigncode sign -certs other.crt -key other.key -h sha256 -in unsigned.efi -out byother.efi");
  // Skipped after any earlier failure, because byother.efi or sha256.efi may not exist then.
  if (skipped_.empty() && !AppendSignatureOf(dir_ / "byother.efi", dir_ / "sha256.efi", dir_ / "twosigs.efi"))
    skipped_ = "byother.efi or sha256.efi has no certificate table at its end";
}

namespace {

// The certificate table of a PE32+ file: (file offset, size) from its data directory.
bool CertificateTable(const Bytes& file, std::uint32_t* offset, std::uint32_t* size, std::size_t* directory) {
  // 0x40 bytes are needed to read the PE header offset stored at 0x3C.
  if (file.size() < 0x40) return false;
  std::uint32_t pe = 0;
  std::memcpy(&pe, file.data() + 0x3C, 4);
  // 24 covers the 4-byte PE signature and the 20-byte COFF header. The data directories start 112
  // bytes into a PE32+ optional header, so entry 4 at 8 bytes each is at 112 + 32 = 144.
  const std::size_t at = std::size_t{pe} + 24 + 144;  // the fifth directory of a PE32+ optional header
  if (at + 8 > file.size()) return false;
  std::memcpy(offset, file.data() + at, 4);
  std::memcpy(size, file.data() + at + 4, 4);
  *directory = at;
  // The table's offset is a file offset, so it must end exactly at the file's end for an append to
  // extend it.
  return std::uint64_t{*offset} + *size == file.size();
}

}  // namespace

bool AppendSignatureOf(const fs::path& base, const fs::path& from, const fs::path& out) {
  Bytes image = ReadFile(base);
  const Bytes donor = ReadFile(from);
  std::uint32_t offset = 0, size = 0, donorOffset = 0, donorSize = 0;
  std::size_t directory = 0, donorDirectory = 0;
  if (!CertificateTable(image, &offset, &size, &directory) ||
      !CertificateTable(donor, &donorOffset, &donorSize, &donorDirectory))
    return false;
  // Certificate entries start on 8-byte boundaries, so a 1001-byte image is padded to 1008 before
  // the donor's table.
  image.resize((image.size() + 7) & ~std::size_t{7}, 0);
  // Everything from the donor's table offset to its end is copied, so every entry in that table
  // goes along.
  image.insert(image.end(), donor.begin() + donorOffset, donor.end());
  image.resize((image.size() + 7) & ~std::size_t{7}, 0);
  // For a table at 900 in a 1001-byte image with a 200-byte donor table, the image grows to 1208
  // and the size becomes 308.
  const std::uint32_t newSize = static_cast<std::uint32_t>(image.size() - offset);
  // Only the size field at directory + 4 changes; the table keeps its offset.
  std::memcpy(image.data() + directory + 4, &newSize, 4);
  WriteFile(out, image);
  return true;
}

Workshop::~Workshop() {
  if (!dir_.empty()) fs::remove_all(dir_);
}

Bytes Workshop::CertificateDer(const std::string& name) const { return ReadFile(dir_ / (name + ".der")); }

Bytes Workshop::TbsDer(const std::string& name) const {
  // The second line of asn1parse is the TBSCertificate: "    4:d=1  hl=4 l= 787 cons: SEQUENCE".
  const Command c = Shell("openssl asn1parse -inform DER -in " + Quote(dir_ / (name + ".der")));
  std::smatch m;
  // The first depth-1 constructed element is the TBSCertificate. Its header length plus content
  // length give its whole size, so the example line yields 791 bytes starting at offset 4.
  const std::regex line(R"(\n\s*(\d+):d=1\s+hl=(\d+)\s+l=\s*(\d+)\s+cons)");
  if (c.exitCode != 0 || !std::regex_search(c.output, m, line)) return {};
  const Bytes der = CertificateDer(name);
  const std::size_t offset = std::stoul(m[1]), length = std::stoul(m[2]) + std::stoul(m[3]);
  // An offset or length that runs past the DER gives an empty result instead of reading out of
  // range.
  if (offset + length > der.size()) return {};
  return Bytes(der.begin() + offset, der.begin() + offset + length);
}

Bytes Workshop::SignatureOf(const std::string& image) const {
  const fs::path out = dir_ / (image + ".p7");
  fs::remove(out);  // osslsigncode does not overwrite
  const Command c = Shell("osslsigncode extract-signature -in " + Quote(dir_ / image) + " -out " + Quote(out));
  // An empty result means extraction failed, for example on an unsigned image.
  return c.exitCode == 0 ? ReadFile(out) : Bytes{};
}

}  // namespace signedimg
