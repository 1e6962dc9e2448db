/*
 * Maps code addresses to owner names, looking first at address ranges registered for emulated
 * images and then, through `dladdr`, at the load base of the containing shared object. `names_` is
 * keyed by that base, so Register, Unregister and NameOf agree as long as they resolve bases the
 * same way with ModuleBase. NameOf replaces the shared host call site of emulated images with the
 * innermost guest return address. CurrentOwner names the innermost caller pushed with PushCaller.
 */
#include "sim/core/owner_registry.h"

#include <dlfcn.h>

#include <iterator>

namespace sim {

const OwnerRegistry::Range* OwnerRegistry::RangeOf(std::uintptr_t address) const {
  // The only candidate is the range with the greatest base not above `address`. With ranges at
  // 0x1000 (end 0x3000) and 0x5000, address 0x2000 gives upper_bound 0x5000, back to 0x1000, hit;
  // 0x4000 also backs to 0x1000 but fails the end test.
  auto it = ranges_.upper_bound(address);
  if (it == ranges_.begin()) return nullptr;
  --it;
  return address < it->second.end ? &it->second : nullptr;
}

void OwnerRegistry::RegisterRange(const std::string& name, std::uintptr_t base, std::uintptr_t size) {
  // Registering the same base again replaces the earlier range.
  ranges_[base] = Range{base + size, name};
}

void OwnerRegistry::UnregisterRange(std::uintptr_t base) { ranges_.erase(base); }

std::uintptr_t OwnerRegistry::ModuleBase(const void* address) const {
  const auto a = reinterpret_cast<std::uintptr_t>(address);
  // A registered range is checked before dladdr, so an address in an emulated image keys `names_`
  // by that range's base.
  if (!ranges_.empty()) {
    auto it = ranges_.upper_bound(a);
    if (it != ranges_.begin() && a < std::prev(it)->second.end) return std::prev(it)->first;
  }
  Dl_info info{};
  // Zero means "no module", which makes Register return false and NameOf fall back to host.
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
  // A host function called by an emulated image sees the one host call site as its
  // caller; the image's own return address stands for it.
  if (code != nullptr && code == guest_call_site_ && !guest_returns_.empty()) code = guest_returns_.back();
  if (const Range* r = RangeOf(reinterpret_cast<std::uintptr_t>(code))) return r->name;
  // With no module names there is nothing for dladdr to find.
  if (names_.empty()) return kHostOwner;
  auto it = names_.find(ModuleBase(code));
  return it == names_.end() ? std::string(kHostOwner) : it->second;
}

std::string OwnerRegistry::CurrentOwner() const {
  return callers_.empty() ? std::string(kHostOwner) : NameOf(callers_.back());
}

}  // namespace sim
