/*
 * Puts a boot-services table in place of the support library's gBS, with three entries:
 * AllocatePool and FreePool served from the C heap, and LocateProtocol, which answers only for the
 * signature service. The table, the signature service, the count of live blocks and the number of
 * allocations left to fail all sit in one file-level PoolState. The EFIAPI functions get no
 * context argument, so they reach that state directly. The constructor resets the state and swaps
 * gBS, and the destructor puts the previous pointer back.
 */
#include "sim/image_cmd/pool_boot_services.h"

#include <cstdlib>

#include "support/frame/driver_frame.h"

namespace {

// One table per process is enough: the command and the tests run cores one at a time.
// The counters are only read back through the scoped object.
struct PoolState {
  EFI_BOOT_SERVICES table;
  SignatureServiceProtocol* signatureService;
  UINTN outstanding;
  UINTN failuresLeft;
};
PoolState gState;

EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE, UINTN Size, VOID** Buffer) {
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  // Injected failures are used up one per call before the heap is touched, and they leave the
  // live-block count unchanged. With a count of 2, the first two calls fail and the third
  // allocates.
  if (gState.failuresLeft != 0) {
    --gState.failuresLeft;
    *Buffer = nullptr;
    return EFI_OUT_OF_RESOURCES;
  }
  *Buffer = std::malloc(Size == 0 ? 1 : Size);
  if (*Buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  ++gState.outstanding;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FreePool(VOID* Buffer) {
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  std::free(Buffer);
  --gState.outstanding;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID* Protocol, VOID*, VOID** Interface) {
  if (Protocol == nullptr || Interface == nullptr) return EFI_INVALID_PARAMETER;
  // Only the signature service GUID is answered, and only when the constructor was given a
  // non-null service. Every other GUID gets a null interface and EFI_NOT_FOUND.
  if (*Protocol == kSignatureServiceProtocolGuid && gState.signatureService != nullptr) {
    *Interface = gState.signatureService;
    return EFI_SUCCESS;
  }
  *Interface = nullptr;
  return EFI_NOT_FOUND;
}

}  // namespace

ScopedPoolBootServices::ScopedPoolBootServices(SignatureServiceProtocol* signatureService) : previous_(gBS) {
  // Resetting the whole PoolState clears the counters and pending failures left by an earlier
  // instance, and zeroes every table entry that is not set below.
  gState = PoolState{};
  gState.table.AllocatePool = AllocatePool;
  gState.table.FreePool = FreePool;
  gState.table.LocateProtocol = LocateProtocol;
  gState.signatureService = signatureService;
  gBS = &gState.table;
}

ScopedPoolBootServices::~ScopedPoolBootServices() { gBS = previous_; }

UINTN ScopedPoolBootServices::OutstandingBlocks() const { return gState.outstanding; }

void ScopedPoolBootServices::FailNextAllocations(UINTN count) { gState.failuresLeft = count; }
