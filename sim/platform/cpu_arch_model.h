// EFI_CPU_ARCH_PROTOCOL of the simulated processor. SetMemoryAttributes checks its
// arguments as the processor driver would (a non-zero, page-aligned range within the
// physical address width, one cache type) and records every request with its result;
// the memory-type registers themselves are not changed.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/machine/machine.h"
#include "support/uefi/cpu_arch.h"

namespace sim {

class CpuArchModel {
 public:
  // `physicalBits`: the processor's physical address width.
  CpuArchModel(Machine& machine, std::uint32_t physicalBits);
  EFI_CPU_ARCH_PROTOCOL* Protocol() { return &wrapped_.iface; }

  struct AttributeRequest {
    std::uint64_t base, length, attributes;
    EFI_STATUS status;
  };
  const std::vector<AttributeRequest>& AttributeRequests() const { return requests_; }
  // Tests: the next `count` SetMemoryAttributes calls fail with `status`.
  void FailNextAttributeRequests(std::uint32_t count, EFI_STATUS status) {
    fail_count_ = count;
    fail_status_ = status;
  }

 private:
  struct Wrapped {
    EFI_CPU_ARCH_PROTOCOL iface;
    CpuArchModel* self;
  };
  static CpuArchModel& From(EFI_CPU_ARCH_PROTOCOL* p) { return *reinterpret_cast<Wrapped*>(p)->self; }
  EFI_STATUS SetMemoryAttributes(std::uint64_t base, std::uint64_t length, std::uint64_t attributes);
  static EFI_STATUS EFIAPI FlushDataCache(EFI_CPU_ARCH_PROTOCOL*, EFI_PHYSICAL_ADDRESS, UINT64, UINT32);
  static EFI_STATUS EFIAPI EnableInterrupt(EFI_CPU_ARCH_PROTOCOL* This);
  static EFI_STATUS EFIAPI DisableInterrupt(EFI_CPU_ARCH_PROTOCOL* This);
  static EFI_STATUS EFIAPI GetInterruptState(EFI_CPU_ARCH_PROTOCOL* This, BOOLEAN* state);
  static EFI_STATUS EFIAPI Init(EFI_CPU_ARCH_PROTOCOL*, UINT32);
  static EFI_STATUS EFIAPI RegisterInterruptHandler(EFI_CPU_ARCH_PROTOCOL*, INTN, VOID*);
  static EFI_STATUS EFIAPI GetTimerValue(EFI_CPU_ARCH_PROTOCOL*, UINT32, UINT64*, UINT64*);
  static EFI_STATUS EFIAPI SetMemoryAttributesEntry(EFI_CPU_ARCH_PROTOCOL* This, EFI_PHYSICAL_ADDRESS base,
                                                    UINT64 length, UINT64 attributes);

  Machine& machine_;
  Wrapped wrapped_{};
  std::uint32_t physical_bits_;
  std::vector<AttributeRequest> requests_;
  std::uint32_t fail_count_ = 0;
  EFI_STATUS fail_status_ = EFI_SUCCESS;
};

}  // namespace sim
