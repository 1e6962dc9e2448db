/*
 * Allocates token blocks from the memory model under the core owner and frees them there. New
 * returns null when the pool allocation fails.
 */
#include "sim/core/tokens.h"

#include "sim/core/asan.h"
#include "sim/core/owner_registry.h"

namespace sim {

void* Tokens::New() {
  void* token = nullptr;
  // A failed pool allocation becomes null rather than a status, so callers test the pointer.
  if (EfiError(memory_.AllocatePool(EfiBootServicesData, kTokenBytes, &token, kCoreOwner))) return nullptr;
  PoisonRange(reinterpret_cast<std::uint64_t>(token), kTokenBytes);
  return token;
}

void Tokens::Delete(void* token) { (void)memory_.FreePool(token); }  // always one of ours

}  // namespace sim
