// A boot-services table with just enough for driver cores run outside a boot: pool
// memory from the C heap and LocateProtocol answering for the signature service. While the
// instance lives, the support library's gBS points at it; the previous value comes back
// when it ends. One instance at a time.
#pragma once

#include "support/uefi/signature_service.h"
#include "support/uefi/uefi.h"

class ScopedPoolBootServices {
 public:
  // `signatureService` may be null: LocateProtocol then finds nothing.
  explicit ScopedPoolBootServices(SignatureServiceProtocol* signatureService = nullptr);
  ~ScopedPoolBootServices();
  ScopedPoolBootServices(const ScopedPoolBootServices&) = delete;
  ScopedPoolBootServices& operator=(const ScopedPoolBootServices&) = delete;

  // Blocks allocated and not yet freed through this table.
  UINTN OutstandingBlocks() const;
  // Makes the next `count` allocations fail (for tests of allocation failures).
  void FailNextAllocations(UINTN count);

 private:
  EFI_BOOT_SERVICES* previous_;
};
