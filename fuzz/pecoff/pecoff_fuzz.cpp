// Fuzzes the image checks and the Authenticode region list with arbitrary file bytes.
// The signature service here checks every region it is handed against the input and
// reads each byte in instrumented code, so a region outside the file is caught even
// though the real service hashes inside an uninstrumented library.
#include <cstddef>
#include <cstdint>

#include "image_auth_policy/image_digest.h"
#include "image_auth_policy/image_info.h"
#include "sim/image_cmd/pool_boot_services.h"

namespace {

struct CheckingService {
  SignatureServiceProtocol protocol;  // first member: This points here
  const UINT8* base;
  UINT64 size;
};

EFI_STATUS EFIAPI CheckRegions(SignatureServiceProtocol* This, const EFI_GUID*, UINTN count,
                               const VOID* const* addresses, const UINTN* sizes, UINT8* out) {
  auto* self = reinterpret_cast<CheckingService*>(This);
  if (count > kMaxDigestRegions) __builtin_trap();
  UINT8 sum = 0;
  for (UINTN i = 0; i < count; ++i) {
    const auto* p = static_cast<const UINT8*>(addresses[i]);
    if (p < self->base || sizes[i] > self->size || p - self->base > static_cast<INT64>(self->size - sizes[i]))
      __builtin_trap();
    for (UINTN k = 0; k < sizes[i]; ++k) sum = static_cast<UINT8>(sum + p[k]);
  }
  for (UINTN k = 0; k < kSignatureServiceMaxDigestSize; ++k) out[k] = sum;
  return EFI_SUCCESS;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ScopedPoolBootServices* pool = new ScopedPoolBootServices();
  const ImageBuffer buffer{data, size};

  ImageContext context{};
  context.ReadFile = BoundedImageRead;
  context.Handle = const_cast<ImageBuffer*>(&buffer);
  const EFI_STATUS status = ReadImageInfo(&context);
  if (!EfiError(status)) {
    // What a successful check promises to the code that trusts it.
    if (context.ImageError != kImageErrorNone || context.SizeOfHeaders == 0 || context.SizeOfHeaders > size)
      __builtin_trap();
    if (!context.IsTeImage && context.SizeOfHeaders >= context.ImageSize) __builtin_trap();
    if (context.CodeViewEntryOffset != 0 && context.CodeViewEntryOffset + 28ULL > size) __builtin_trap();
  } else if (context.ImageError != kImageErrorNone && context.ImageError != kImageErrorRead &&
             context.ImageError != kImageErrorNotPeOrTe && context.ImageError != kImageErrorInconsistent) {
    __builtin_trap();
  }

  CheckingService service{{nullptr, nullptr, CheckRegions}, data, size};
  for (UINTN index = 0; index <= kDigestNone; ++index) {
    ImageDigest digest{};
    const bool ok = ComputeImageDigest(&service.protocol, buffer, context.PeHeaderOffset, index, &digest);
    if (ok) {
      if (index > kDigestSha512 || digest.AlgorithmIndex != index || digest.DigestSize == 0) __builtin_trap();
    } else if (digest.AlgorithmIndex != kDigestNone || digest.DigestSize != 0) {
      __builtin_trap();
    }
  }
  if (pool->OutstandingBlocks() != 0) __builtin_trap();
  return 0;
}
