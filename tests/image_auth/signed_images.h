// Real signed images for the authorization tests, made in a scratch folder with the
// standard tools: test keys (a CA, a signer under it, an unrelated CA, a timestamp
// authority under its own root), this build's EntryListFilter.efi unsigned and signed
// with sbsign and osslsigncode (SHA-256, SHA-384, SHA-512, and SHA-256 with an RFC 3161
// timestamp from osslsigncode's built-in authority, and one dated 2040), signed under the
// unrelated CA alone (byother.efi) and with both signatures in one table (twosigs.efi:
// the unrelated CA's first), and EFI_SIGNATURE_LIST files of the certificates written by
// efitools.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace signedimg {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

struct Command {
  int exitCode;
  std::string output;  // stdout and stderr together
};
Command Shell(const std::string& command);
std::string Quote(const fs::path& path);
Bytes ReadFile(const fs::path& path);
void WriteFile(const fs::path& path, const Bytes& bytes);

// Writes `out`: the PE32+ image `base` (whose certificate table ends the file) with the
// certificate table of `from` appended to its own, as a second signature. False when
// either file has no such table.
bool AppendSignatureOf(const fs::path& base, const fs::path& from, const fs::path& out);

// 2040-01-01 00:00:00, the signing time of timestamped2040.efi.
inline constexpr std::int64_t kTimestamp2040 = 2208988800;

class Workshop {
 public:
  // Empty Skipped() when everything could be made; otherwise the reason.
  Workshop();
  ~Workshop();
  const std::string& Skipped() const { return skipped_; }
  const fs::path& Dir() const { return dir_; }
  fs::path File(const std::string& name) const { return dir_ / name; }
  // The timestamp's signing time, seconds since 1970.
  std::int64_t TimestampTime() const { return timestampTime_; }
  // DER of a certificate made here ("ca", "signer", "other", "tsa", "tsaroot").
  Bytes CertificateDer(const std::string& name) const;
  // The to-be-signed part of a certificate as openssl asn1parse delimits it.
  Bytes TbsDer(const std::string& name) const;
  // The PKCS#7 signature of a signed image as osslsigncode extracts it.
  Bytes SignatureOf(const std::string& image) const;

 private:
  bool Run(const std::string& command);
  fs::path dir_;
  std::string skipped_;
  std::int64_t timestampTime_ = 0;
};

}  // namespace signedimg
