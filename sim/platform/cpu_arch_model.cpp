/*
 * Implements the simulated processor's EFI_CPU_ARCH_PROTOCOL. The constructor fills a function
 * table stored in wrapped_ beside a back-pointer, so each static entry point gets its model back
 * from the This pointer it is passed. Interrupt enable, disable and state go to the machine, and a
 * cache flush returns success. Init, handler registration and timer reads return EFI_UNSUPPORTED.
 * SetMemoryAttributes checks the range and the attribute, can be made to fail by a countdown that
 * a test sets, and adds every request and its result to requests_.
 */
#include "sim/platform/cpu_arch_model.h"

namespace sim {

namespace {

// Only these single values count as a cache type, so a mask that combines two of them, or adds any
// other bit, matches none.
constexpr std::uint64_t kCacheTypes[] = {EFI_MEMORY_UC, EFI_MEMORY_WC, EFI_MEMORY_WT, EFI_MEMORY_WB, EFI_MEMORY_WP};

}  // namespace

CpuArchModel::CpuArchModel(Machine& machine, std::uint32_t physicalBits)
    : machine_(machine), physical_bits_(physicalBits) {
  // From() casts the protocol pointer back to Wrapped, which depends on iface being Wrapped's
  // first member and on self being set before Protocol() is handed out.
  wrapped_.self = this;
  EFI_CPU_ARCH_PROTOCOL& p = wrapped_.iface;
  p.FlushDataCache = FlushDataCache;
  p.EnableInterrupt = EnableInterrupt;
  p.DisableInterrupt = DisableInterrupt;
  p.GetInterruptState = GetInterruptState;
  p.Init = Init;
  p.RegisterInterruptHandler = RegisterInterruptHandler;
  p.GetTimerValue = GetTimerValue;
  p.SetMemoryAttributes = SetMemoryAttributesEntry;
  p.NumberOfTimers = 0;
  p.DmaBufferAlignment = 4;
}

EFI_STATUS CpuArchModel::SetMemoryAttributes(std::uint64_t base, std::uint64_t length, std::uint64_t attributes) {
  EFI_STATUS status = EFI_SUCCESS;
  bool oneCacheType = false;
  for (std::uint64_t t : kCacheTypes) oneCacheType = oneCacheType || attributes == t;
  // limit is one past the highest physical address: 36 bits give 0x1000000000. At 64 bits or more
  // the shift would be undefined, so all ones is used instead.
  const std::uint64_t limit = physical_bits_ >= 64 ? ~0ull : (1ull << physical_bits_);
  if (length == 0) {
    status = EFI_INVALID_PARAMETER;
  } else if ((base | length) & EFI_PAGE_MASK || !oneCacheType || base >= limit || length > limit - base) {
    status = EFI_UNSUPPORTED;
  } else if (fail_count_ > 0) {
    --fail_count_;
    status = fail_status_;
  }
  requests_.push_back(AttributeRequest{base, length, attributes, status});
  return status;
}

EFI_STATUS EFIAPI CpuArchModel::FlushDataCache(EFI_CPU_ARCH_PROTOCOL*, EFI_PHYSICAL_ADDRESS, UINT64, UINT32) {
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CpuArchModel::EnableInterrupt(EFI_CPU_ARCH_PROTOCOL* This) {
  From(This).machine_.SetInterrupts(true);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CpuArchModel::DisableInterrupt(EFI_CPU_ARCH_PROTOCOL* This) {
  From(This).machine_.SetInterrupts(false);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CpuArchModel::GetInterruptState(EFI_CPU_ARCH_PROTOCOL* This, BOOLEAN* state) {
  if (state == nullptr) return EFI_INVALID_PARAMETER;
  *state = (From(This).machine_.FlagsRead() & (1u << 9)) != 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CpuArchModel::Init(EFI_CPU_ARCH_PROTOCOL*, UINT32) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI CpuArchModel::RegisterInterruptHandler(EFI_CPU_ARCH_PROTOCOL*, INTN, VOID*) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI CpuArchModel::GetTimerValue(EFI_CPU_ARCH_PROTOCOL*, UINT32, UINT64*, UINT64*) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI CpuArchModel::SetMemoryAttributesEntry(EFI_CPU_ARCH_PROTOCOL* This, EFI_PHYSICAL_ADDRESS base,
                                                         UINT64 length, UINT64 attributes) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  return From(This).SetMemoryAttributes(base, length, attributes);
}

}  // namespace sim
