// A signature service for tests of the matching and decision code: HashRegions is the
// simulator's (OpenSSL) unless the test fails an algorithm, Pkcs7Operation asks a
// test-supplied rule and logs every call.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "support/uefi/signature_service.h"

namespace testsig {

struct Pkcs7Call {
  std::uint8_t operation;
  std::vector<std::uint8_t> signature;
  std::vector<std::uint8_t> entry;
};

// Decides one Pkcs7Operation call; may write *dataSize (operation 16) or the byte at
// *data (operation 6).
using Pkcs7Rule = std::function<EFI_STATUS(const Pkcs7Call& call, VOID** data, UINTN* dataSize)>;

// One fake at a time; it routes the protocol's calls to `rule` while it lives.
class FakeSignatureService {
 public:
  explicit FakeSignatureService(Pkcs7Rule rule);
  ~FakeSignatureService();
  SignatureServiceProtocol* Protocol() { return &protocol_; }
  const std::vector<Pkcs7Call>& Calls() const { return calls_; }
  std::size_t CountOf(std::uint8_t operation) const;
  void SetRule(Pkcs7Rule rule) { rule_ = std::move(rule); }
  void ClearCalls() { calls_.clear(); }
  // HashRegions fails with EFI_DEVICE_ERROR for `algorithm` (its hash-algorithm GUID).
  void FailHashOf(const EFI_GUID& algorithm) { failedHash_ = algorithm; }

 private:
  static EFI_STATUS EFIAPI Pkcs7(SignatureServiceProtocol*, const VOID*, UINTN, const VOID*, UINTN, VOID**, UINTN*,
                                 UINT8, UINT32);
  static EFI_STATUS EFIAPI Hash(SignatureServiceProtocol*, const EFI_GUID*, UINTN, const VOID* const*, const UINTN*,
                                UINT8*);
  SignatureServiceProtocol protocol_;
  Pkcs7Rule rule_;
  std::vector<Pkcs7Call> calls_;
  EFI_GUID failedHash_{};
};

}  // namespace testsig
