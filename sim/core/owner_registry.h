// Attribution of allocations to the image whose code asked for them. Each boot-service
// entry pushes its return address; the module holding that address (found with
// dladdr) is mapped to the name the loader registered for it. Code outside every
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

  // The registered name of the module holding `code`, else "host".
  std::string NameOf(const void* code) const;
  // Load address of the module holding `address`; 0 when no module holds it.
  static std::uintptr_t ModuleBase(const void* address);

  // Caller context of the boot-service call in progress (nested calls stack up).
  void PushCaller(const void* returnAddress) { callers_.push_back(returnAddress); }
  void PopCaller() { callers_.pop_back(); }
  // Owner of the innermost call in progress, or "host" outside any call.
  std::string CurrentOwner() const;

 private:
  std::map<std::uintptr_t, std::string> names_;  // module base -> name
  std::vector<const void*> callers_;
};

}  // namespace sim
