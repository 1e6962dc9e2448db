// Fuzzes the decision over an image whose certificate table is arbitrary bytes: the walk
// over WIN_CERTIFICATE entries, the signature slices it hands to the signature service,
// the certificate lists it records in audit mode and the records it leaves. The image
// around the table is a well-formed PE32+ built for the run.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "image_auth_policy/auth_state.h"
#include "image_auth_policy/signature_match.h"
#include "image_auth_policy/test_execution_table.h"
#include "image_auth_policy/test_image_builder.h"
#include "image_auth_policy/test_minimal_firmware.h"
#include "image_auth_policy/test_signature_lists.h"
#include "image_auth_policy/test_signature_service.h"
#include "image_auth_policy/verify_image.h"
#include "support/frame/driver_frame.h"
#include "support/uefi/image_security.h"

namespace {

// The table inside the image; the image ends with it, so a signature slice that leaves
// the table leaves the buffer and the service's copy of it is caught.
const std::uint8_t* gTableStart = nullptr;

// A list of two certificates cut from the signature itself.
EFI_STATUS CertificateList(const testsig::Pkcs7Call& call, VOID** data, UINTN* dataSize) {
  VOID* block = nullptr;
  if (EfiError(gBS->AllocatePool(EfiBootServicesData, 1 + 2 * 12, &block))) return EFI_OUT_OF_RESOURCES;
  auto* out = static_cast<std::uint8_t*>(block);
  out[0] = 2;
  for (int i = 0; i < 2; ++i) {
    const std::uint32_t size = static_cast<std::uint32_t>(call.signature.size() / 2);
    const std::uint64_t address = reinterpret_cast<std::uintptr_t>(gTableStart);
    std::memcpy(out + 1 + i * 12, &size, 4);
    std::memcpy(out + 5 + i * 12, &address, 8);
  }
  *data = block;
  *dataSize = 1 + 2 * 12;
  return EFI_SUCCESS;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static testsig::MinimalFirmware* firmware = [] {
    auto* f = new testsig::MinimalFirmware();
    f->SetVariable(u"db", testsig::SignatureList(kCertX509Guid, {testsig::Bytes(8, 0xDB)}));
    f->SetVariable(u"dbx", testsig::SignatureList(kCertSha256Guid, {testsig::Bytes(32, 0x5A)}));
    return f;
  }();
  if (size < 1 || size > 0x10000) return 0;
  firmware->SetVariable(u"AuditMode", {static_cast<std::uint8_t>(data[0] % 3)});
  const std::uint8_t* table = data + 1;
  const std::size_t tableSize = size - 1;

  testimg::PeLayout layout{};
  std::vector<std::uint8_t> image = testimg::BuildPe(
      [&] {
        testimg::PeSpec spec;
        spec.certificateBytes = static_cast<std::uint32_t>(tableSize == 0 ? 8 : tableSize);
        return spec;
      }(),
      &layout);
  if (tableSize != 0) std::memcpy(image.data() + layout.certificate, table, tableSize);
  gTableStart = image.data() + layout.certificate;

  testsig::FakeSignatureService service([](const testsig::Pkcs7Call& call, VOID** out, UINTN* outSize) -> EFI_STATUS {
    const testsig::Bytes& s = call.signature;
    if (s.empty()) return EFI_INVALID_PARAMETER;
    const std::uint8_t last = s.back();
    switch (call.operation) {
      case kPkcs7DigestAlgorithm:
        *static_cast<std::uint8_t*>(*out) = s[0] % 5;
        return EFI_SUCCESS;
      case kPkcs7VerifyTrusted:
        return (last & 1) ? EFI_SUCCESS : EFI_SECURITY_VIOLATION;
      case kPkcs7Revoked:
        return (last & 2) ? EFI_SUCCESS : EFI_NOT_FOUND;
      case kPkcs7SignerCertificates:
      case kPkcs7ChainCertificates:
        return CertificateList(call, out, outSize);
      default:
        return EFI_SUCCESS;
    }
  });
  ImageAuthStateReset();
  gImageAuth.SignatureService = service.Protocol();

  // A file path on no known device: checked with the deny policy, and recorded.
  const std::uint8_t path[] = {0x04, 0x04, 0x08, 0x00, 'a', 0, 0, 0, 0x7F, 0xFF, 0x04, 0x00};
  const EFI_STATUS status =
      VerifyImage(0, reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path), image.data(), image.size(), 0);
  if (status != EFI_SUCCESS && status != EFI_ACCESS_DENIED) __builtin_trap();
  if (data[0] % 3 == 1 && status != EFI_SUCCESS) __builtin_trap();
  // Reading the table back walks every record by its own sizes.
  testsig::ReadExecutionTable(firmware->ConfigurationTable(kImageSecurityDatabaseGuid));
  firmware->ClearConfigurationTables();
  return 0;
}
