#include "image_auth_policy/image_headers.h"
#include "image_auth_policy/image_info.h"
#include "support/lib/mem.h"

EFI_STATUS BoundedImageRead(VOID* Handle, UINTN FileOffset, UINTN* ReadSize, VOID* Buffer) {
  if (Handle == nullptr || ReadSize == nullptr || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  const auto* image = static_cast<const ImageBuffer*>(Handle);
  if (image->Base == nullptr) return EFI_INVALID_PARAMETER;
  const UINTN size = *ReadSize;
  // The image formats address files with 32-bit offsets; a range that does not fit is
  // refused before any sum is formed, so nothing here can wrap.
  if (FileOffset > 0xFFFFFFFFULL || 0xFFFFFFFFULL - FileOffset < size) return EFI_INVALID_PARAMETER;
  if (FileOffset >= image->Size || FileOffset + size > image->Size) return EFI_INVALID_PARAMETER;
  MemMove(Buffer, image->Base + FileOffset, size);
  return EFI_SUCCESS;
}

EFI_STATUS ImageReadExact(ImageContext* context, UINT64 offset, UINTN size, VOID* buffer) {
  UINTN got = size;
  const EFI_STATUS status = context->ReadFile(context->Handle, offset, &got, buffer);
  if (EfiError(status)) {
    context->ImageError = kImageErrorRead;
    return status;
  }
  if (got != size) {
    context->ImageError = kImageErrorRead;
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}
