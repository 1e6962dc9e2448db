#include "sim/core/owner_registry.h"

#include <dlfcn.h>

namespace sim {

std::uintptr_t OwnerRegistry::ModuleBase(const void* address) {
  Dl_info info{};
  if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fbase == nullptr) return 0;
  return reinterpret_cast<std::uintptr_t>(info.dli_fbase);
}

bool OwnerRegistry::Register(const std::string& name, const void* anyAddressInsideModule) {
  const std::uintptr_t base = ModuleBase(anyAddressInsideModule);
  if (base == 0) return false;
  names_[base] = name;
  return true;
}

void OwnerRegistry::Unregister(const void* anyAddressInsideModule) { names_.erase(ModuleBase(anyAddressInsideModule)); }

std::string OwnerRegistry::NameOf(const void* code) const {
  if (names_.empty()) return kHostOwner;
  auto it = names_.find(ModuleBase(code));
  return it == names_.end() ? std::string(kHostOwner) : it->second;
}

std::string OwnerRegistry::CurrentOwner() const {
  return callers_.empty() ? std::string(kHostOwner) : NameOf(callers_.back());
}

}  // namespace sim
