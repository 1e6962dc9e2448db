/*
 * Serves the protocol through two static functions, which find the live fake through gFake. The
 * constructor sets gFake and the destructor clears it, so the protocol may be called only while a
 * fake lives. Pkcs7 records every call before it asks the rule. Hash fails only the chosen
 * algorithm and passes everything else to the simulator's HashRegions.
 */
#include "image_auth_policy/test_signature_service.h"

#include "sim/signature/signature_service.h"

namespace testsig {
namespace {
FakeSignatureService* gFake = nullptr;
}  // namespace

FakeSignatureService::FakeSignatureService(Pkcs7Rule rule) : rule_(std::move(rule)) {
  // The first protocol field is left null; the two function pointers are the static routers below.
  protocol_ = SignatureServiceProtocol{nullptr, Pkcs7, Hash};
  gFake = this;
}

FakeSignatureService::~FakeSignatureService() { gFake = nullptr; }

std::size_t FakeSignatureService::CountOf(std::uint8_t operation) const {
  std::size_t n = 0;
  // Counts the recorded calls whose operation matches.
  for (const Pkcs7Call& c : calls_) n += c.operation == operation;
  return n;
}

EFI_STATUS EFIAPI FakeSignatureService::Pkcs7(SignatureServiceProtocol*, const VOID* signature, UINTN length,
                                              const VOID* entry, UINTN entrySize, VOID** data, UINTN* dataSize,
                                              UINT8 operation, UINT32) {
  Pkcs7Call call{operation, {}, {}};
  // Copies the caller's buffers into the log, so a test can inspect them after the caller frees
  // them. A null pointer leaves an empty vector.
  if (signature != nullptr)
    call.signature.assign(static_cast<const std::uint8_t*>(signature),
                          static_cast<const std::uint8_t*>(signature) + length);
  if (entry != nullptr)
    call.entry.assign(static_cast<const std::uint8_t*>(entry), static_cast<const std::uint8_t*>(entry) + entrySize);
  gFake->calls_.push_back(call);
  // The call is recorded even when no rule is set; in that case the answer is EFI_UNSUPPORTED.
  return gFake->rule_ ? gFake->rule_(call, data, dataSize) : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI FakeSignatureService::Hash(SignatureServiceProtocol* self, const EFI_GUID* algorithm, UINTN count,
                                             const VOID* const* addresses, const UINTN* sizes, UINT8* digest) {
  // A null algorithm skips this check and goes straight to the simulator.
  if (algorithm != nullptr && *algorithm == gFake->failedHash_) return EFI_DEVICE_ERROR;
  return SimSignatureService()->HashRegions(self, algorithm, count, addresses, sizes, digest);
}

}  // namespace testsig
