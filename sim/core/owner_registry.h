// Attribution of allocations to the image whose code asked for them. Each boot-service
// entry pushes its return address; the module holding that address (found with
// dladdr, or an address range registered for an image that runs under the CPU
// emulator) is mapped to the name the loader registered for it. Code outside every
// registered module (tests, the simulator itself) is "host"; the core's own
// structures are "core".
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim {

inline constexpr const char* kHostOwner = "host";
inline constexpr const char* kCoreOwner = "core";

class OwnerRegistry {
 public:
  // Names the loaded module that contains `anyAddressInsideModule`. False when the
  // address belongs to no loaded module.
  bool Register(const std::string& name, const void* anyAddressInsideModule);
  void Unregister(const void* anyAddressInsideModule);
  // Names an image placed at [base, base + size) in simulated memory.
  void RegisterRange(const std::string& name, std::uintptr_t base, std::uintptr_t size);
  void UnregisterRange(std::uintptr_t base);

  // Calls from emulated images reach the boot services through one host call site,
  // whose return address is `hostReturn`. While such a call is in progress the guest's
  // own return address, pushed here, stands for that call site.
  void SetGuestCallSite(const void* hostReturn) { guest_call_site_ = hostReturn; }
  void PushGuestReturn(const void* guestReturn) { guest_returns_.push_back(guestReturn); }
  void PopGuestReturn() {
    if (!guest_returns_.empty()) guest_returns_.pop_back();
  }
  std::size_t GuestReturnDepth() const { return guest_returns_.size(); }
  void TruncateGuestReturns(std::size_t depth) {
    if (depth < guest_returns_.size()) guest_returns_.resize(depth);
  }

  // The registered name of the module holding `code`, else "host". The host call site of
  // emulated images names the image whose call is in progress.
  std::string NameOf(const void* code) const;
  // Load address of the module holding `address`: a registered range's base, else the
  // loaded module's base; 0 when no module holds it.
  std::uintptr_t ModuleBase(const void* address) const;

  // Caller context of the boot-service call in progress (nested calls stack up).
  void PushCaller(const void* returnAddress) {
    if (returnAddress == guest_call_site_ && !guest_returns_.empty()) returnAddress = guest_returns_.back();
    callers_.push_back(returnAddress);
  }
  void PopCaller() { callers_.pop_back(); }
  // Owner of the innermost call in progress, or "host" outside any call.
  std::string CurrentOwner() const;

 private:
  struct Range {
    std::uintptr_t end;
    std::string name;
  };
  const Range* RangeOf(std::uintptr_t address) const;

  std::map<std::uintptr_t, std::string> names_;  // module base -> name
  std::map<std::uintptr_t, Range> ranges_;       // range base -> end and name
  std::vector<const void*> callers_;
  const void* guest_call_site_ = nullptr;
  std::vector<const void*> guest_returns_;
};

}  // namespace sim
