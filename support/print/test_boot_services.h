// Test fixture: points gBS at a boot-services table whose pool services use the host
// heap, so code that allocates through the pool helpers runs without the simulator.
// Host tests, fuzz targets and benchmarks only; never included by image code.
#pragma once

#include <cstdlib>

#include "support/frame/driver_frame.h"

namespace print_test {

struct HeapPool {
  // Allocations still allowed before AllocatePool starts failing; negative: unlimited.
  static inline long budget = -1;
  static inline long live = 0;
  static inline long allocations = 0;

  static EFI_STATUS EFIAPI Allocate(EFI_MEMORY_TYPE, UINTN size, VOID** buffer) {
    if (buffer == nullptr) return EFI_INVALID_PARAMETER;
    if (budget == 0) return EFI_OUT_OF_RESOURCES;
    if (budget > 0) --budget;
    *buffer = std::malloc(size == 0 ? 1 : size);
    if (*buffer == nullptr) return EFI_OUT_OF_RESOURCES;
    ++live;
    ++allocations;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Free(VOID* buffer) {
    if (buffer == nullptr) return EFI_INVALID_PARAMETER;
    std::free(buffer);
    --live;
    return EFI_SUCCESS;
  }
};

// Installs the heap-backed table for its lifetime and restores the previous gBS.
class ScopedHeapBootServices {
 public:
  ScopedHeapBootServices() : saved_(gBS) {
    table_.AllocatePool = &HeapPool::Allocate;
    table_.FreePool = &HeapPool::Free;
    gBS = &table_;
    HeapPool::budget = -1;
    HeapPool::live = 0;
    HeapPool::allocations = 0;
  }
  ~ScopedHeapBootServices() { gBS = saved_; }
  ScopedHeapBootServices(const ScopedHeapBootServices&) = delete;
  ScopedHeapBootServices& operator=(const ScopedHeapBootServices&) = delete;

 private:
  EFI_BOOT_SERVICES table_{};
  EFI_BOOT_SERVICES* saved_;
};

}  // namespace print_test
