/*
 * Prints, for each named file, what the image-security driver's ReadImageInfo finds in its headers
 * and, when the file carries a PE signature, its SHA-256, SHA-384 and SHA-512 image digests from
 * ComputeImageDigest. RunImageInfoCommand builds a ScopedPoolBootServices around
 * SimSignatureService() and looks the signature service up through gBS. It keeps that scope alive
 * while every file is examined. Examine runs the driver code over an in-memory ImageBuffer and
 * returns a FileReport. WriteJson or WriteText then formats that same report, so the two output
 * forms are fed the same facts.
 */
#include "sim/image_cmd/image_info_command.h"

#include "sim/trace/text.h"

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>

#include "image_auth_policy/image_digest.h"
#include "image_auth_policy/image_info.h"
#include "sim/image_cmd/pool_boot_services.h"
#include "sim/signature/signature_service.h"
#include "sim/trace/text.h"
#include "sim/util/read_file.h"
#include "support/frame/driver_frame.h"

namespace {

constexpr const char* kCommand = "boardsim image info";

// Text for the ImageError code a failed read leaves in the context; any code not listed prints as
// "unknown".
const char* ImageErrorText(UINT32 error) {
  switch (error) {
    case kImageErrorNone:
      return "no image error recorded";
    case kImageErrorRead:
      return "read outside the file";
    case kImageErrorNotPeOrTe:
      return "not a PE or TE image";
    case kImageErrorInconsistent:
      return "inconsistent headers";
    default:
      return "unknown";
  }
}

// Machine values with names for the text report; any other value prints as "unknown" after its hex
// form.
const char* MachineName(UINT16 machine) {
  switch (machine) {
    case 0x8664:
      return "x64";
    case 0x014C:
      return "IA32";
    case 0x0EBC:
      return "EBC";
    case 0xAA64:
      return "AArch64";
    case 0x01C2:
      return "ARM Thumb";
    case 0x0200:
      return "IA64";
    default:
      return "unknown";
  }
}

// Subsystem values 10 to 13 have names; every other value prints as "other".
const char* SubsystemName(UINT16 subsystem) {
  switch (subsystem) {
    case 10:
      return "EFI application";
    case 11:
      return "EFI boot-service driver";
    case 12:
      return "EFI runtime driver";
    case 13:
      return "EFI ROM";
    default:
      return "other";
  }
}

// Two lower-case digits per byte, high nibble first, so {0x0A, 0xFF} gives "0aff".
std::string LowerHex(const UINT8* bytes, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[bytes[i] >> 4];
    s += kDigits[bytes[i] & 15];
  }
  return s;
}

// Zero-pads to at least `width` upper-case digits after a lower-case "0x", so 0x80 with width 8
// gives "0x00000080". A longer value is not cut.
std::string UpperHex(UINT64 value, int width) {
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "0x%0*llX", width, static_cast<unsigned long long>(value));
  return buffer;
}

struct FileReport {
  ImageContext context;
  EFI_STATUS status;
  // Only the algorithms that produced a digest fill their slot, in the order of kReportedDigests
  // and kDigestKeys. digestAbsence gives the reason for every empty slot.
  std::optional<std::string> digests[3];  // SHA-256, SHA-384, SHA-512
  const char* digestAbsence;              // why the digests are missing
};

constexpr UINT32 kReportedDigests[] = {kDigestSha256, kDigestSha384, kDigestSha512};
constexpr const char* kDigestKeys[] = {"sha256", "sha384", "sha512"};

FileReport Examine(const std::vector<UINT8>& bytes, SignatureServiceProtocol* service) {
  FileReport report{};
  ImageBuffer buffer{bytes.data(), bytes.size()};
  report.context.ReadFile = BoundedImageRead;
  report.context.Handle = &buffer;
  // The status is only recorded here; a failure does not stop the digest step below.
  report.status = ReadImageInfo(&report.context);

  // The Authenticode digest is defined for PE images only: look for the signature where
  // the headers put it, whatever the other checks found.
  UINT8 signature[4] = {};
  UINTN size = sizeof(signature);
  // PeHeaderOffset is used whatever ReadImageInfo returned. If those four bytes cannot be read
  // from the buffer, the file counts as not PE.
  const bool isPe = !EfiError(BoundedImageRead(&buffer, report.context.PeHeaderOffset, &size, signature)) &&
                    std::memcmp(signature, "PE\0\0", 4) == 0;
  // For a PE file this default reason remains for any algorithm whose ComputeImageDigest call
  // fails.
  report.digestAbsence = isPe ? "headers do not describe the file" : "not a PE image";
  if (isPe && service == nullptr) report.digestAbsence = "no signature service";
  for (size_t i = 0; isPe && service != nullptr && i < 3; ++i) {
    ImageDigest digest{};
    if (ComputeImageDigest(service, buffer, report.context.PeHeaderOffset, kReportedDigests[i], &digest))
      report.digests[i] = LowerHex(digest.Value, digest.DigestSize);
  }
  report.context.ReadFile = nullptr;  // the buffer goes out of scope here
  report.context.Handle = nullptr;
  return report;
}

void WriteJson(const std::string& file, const FileReport& r, std::ostream& out) {
  const bool ok = !EfiError(r.status);
  const ImageContext& c = r.context;
  nlohmann::ordered_json j;
  j["file"] = file;
  // With a failed status every header field is written as null rather than whatever partial values
  // the context holds. ordered_json keeps keys in the order they are set here.
  auto field = [&](const char* key, auto value) {
    if (ok) {
      j[key] = value;
    } else {
      j[key] = nullptr;
    }
  };
  field("ImageAddress", c.ImageAddress);
  field("ImageSize", c.ImageSize);
  field("SectionAlignment", c.SectionAlignment);
  field("PeHeaderOffset", c.PeHeaderOffset);
  field("SizeOfHeaders", c.SizeOfHeaders);
  field("Machine", c.Machine);
  field("ImageType", c.ImageType);
  field("RelocationsStripped", c.RelocationsStripped);
  field("IsTeImage", c.IsTeImage);
  // ImageError and status are written whatever the status, so a failed report still says why.
  j["ImageError"] = c.ImageError;
  j["status"] = sim::StatusText(r.status);
  for (size_t i = 0; i < 3; ++i) {
    if (r.digests[i]) {
      j[kDigestKeys[i]] = *r.digests[i];
    } else {
      j[kDigestKeys[i]] = nullptr;
    }
  }
  out << j.dump() << '\n';
}

void WriteText(const std::string& file, const FileReport& r, std::ostream& out) {
  const ImageContext& c = r.context;
  auto line = [&](const char* key, const std::string& value) {
    char pad[24];
    // Two spaces and the key padded to 20 columns, so values line up. "RelocationsStripped" (19
    // characters) leaves one space before its value.
    std::snprintf(pad, sizeof(pad), "  %-20s", key);
    out << pad << value << '\n';
  };
  out << file << '\n';
  // A failed report shows only the status and the error code with its text; the header fields are
  // left out.
  if (EfiError(r.status)) {
    line("status", sim::StatusText(r.status));
    line("ImageError", std::to_string(c.ImageError) + " (" + ImageErrorText(c.ImageError) + ")");
  } else {
    line("ImageAddress", UpperHex(c.ImageAddress, 16));
    line("ImageSize", UpperHex(c.ImageSize, 8));
    line("SectionAlignment", UpperHex(c.SectionAlignment, 8));
    line("PeHeaderOffset", UpperHex(c.PeHeaderOffset, 8));
    line("SizeOfHeaders", UpperHex(c.SizeOfHeaders, 8));
    line("Machine", UpperHex(c.Machine, 4) + " (" + MachineName(c.Machine) + ")");
    line("ImageType", std::to_string(c.ImageType) + " (" + SubsystemName(c.ImageType) + ")");
    line("RelocationsStripped", c.RelocationsStripped ? "yes" : "no");
    line("IsTeImage", c.IsTeImage ? "yes" : "no");
    line("status", sim::StatusText(r.status));
  }
  // Digest lines follow in both cases, each either the hex string or "none" with the recorded
  // reason.
  for (size_t i = 0; i < 3; ++i)
    line(kDigestKeys[i], r.digests[i] ? *r.digests[i] : std::string("none (") + r.digestAbsence + ")");
}

}  // namespace

int RunImageInfoCommand(const std::vector<std::string>& files, bool json, std::ostream& out, std::ostream& err) {
  if (files.empty()) {
    err << kCommand << ": no image file given\n";
    return 2;
  }
  ScopedPoolBootServices bootServices(SimSignatureService());
  VOID* located = nullptr;
  SignatureServiceProtocol* service = nullptr;
  // If the lookup fails, service stays null and every PE file reports "no signature service" in
  // place of digests.
  if (!EfiError(gBS->LocateProtocol(&kSignatureServiceProtocolGuid, nullptr, &located)))
    service = static_cast<SignatureServiceProtocol*>(located);

  int rc = 0;
  for (const std::string& file : files) {
    std::vector<UINT8> bytes;
    std::string why;
    // An unreadable file gets one error line and sets the result to 1 for good. The remaining
    // files are still reported.
    if (!sim::ReadWholeFile(file, &bytes, &why)) {
      err << kCommand << ": cannot read " << file << ": " << why << '\n';
      rc = 1;
      continue;
    }
    const FileReport report = Examine(bytes, service);
    if (json) {
      WriteJson(file, report, out);
    } else {
      WriteText(file, report, out);
    }
  }
  return rc;
}
