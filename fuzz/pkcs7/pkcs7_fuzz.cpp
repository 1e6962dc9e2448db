// Fuzzes the simulated signature service's PKCS#7 operations with arbitrary signature
// and entry bytes: a malformed blob must give a failure status, never a crash or a read
// outside the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sim/signature/signature_service.h"

namespace {

EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE, UINTN size, VOID** buffer) {
  *buffer = std::malloc(size == 0 ? 1 : size);
  return *buffer == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static EFI_BOOT_SERVICES* pool = [] {
    auto* bs = new EFI_BOOT_SERVICES{};
    bs->AllocatePool = AllocatePool;
    SimSignatureServiceBindPool(bs);
    return bs;
  }();
  (void)pool;
  if (size < 2) return 0;
  // The first two bytes split the rest into the signature and a database entry.
  std::size_t signatureSize = data[0] | (data[1] << 8);
  data += 2;
  size -= 2;
  if (signatureSize > size) signatureSize = size;
  const std::vector<std::uint8_t> signature(data, data + signatureSize);
  const std::vector<std::uint8_t> entry(data + signatureSize, data + size);
  SignatureServiceProtocol* service = SimSignatureService();

  std::uint8_t index = 0xFF;
  VOID* buffer = &index;
  UINTN bufferSize = 0;
  const EFI_STATUS status6 =
      service->Pkcs7Operation(service, signature.data(), signature.size(), nullptr, 0, &buffer, &bufferSize, 6, 1);
  if (!EfiError(status6) && index > 3) __builtin_trap();

  std::uint8_t digest[64] = {};
  for (const std::uint8_t operation : {1, 12, 16}) {
    VOID* digestBuffer = digest;
    UINTN digestSize = 32;
    service->Pkcs7Operation(service, signature.data(), signature.size(), entry.empty() ? nullptr : entry.data(),
                            entry.size(), &digestBuffer, &digestSize, operation, 3);
  }
  for (const std::uint8_t operation : {17, 18}) {
    VOID* list = nullptr;
    UINTN listSize = 0;
    if (!EfiError(service->Pkcs7Operation(service, signature.data(), signature.size(), nullptr, 0, &list, &listSize,
                                          operation, 3))) {
      if (list == nullptr || listSize < 1) __builtin_trap();
      std::free(list);
    }
  }
  service->Pkcs7Operation(service, nullptr, 0, nullptr, 0, nullptr, nullptr, 0, 0);
  return 0;
}
