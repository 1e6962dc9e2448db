// Opaque identities handed to callers (handles, events, notify registrations): small
// core-owned pool blocks, so they are unique non-null pointers below 4 GiB. They are
// kept poisoned: a driver that dereferences one is reported by the sanitizer.
#pragma once

#include "sim/core/memory_model.h"

namespace sim {

class Tokens {
 public:
  explicit Tokens(MemoryModel& memory) : memory_(memory) {}
  // Null when memory runs out.
  void* New();
  void Delete(void* token);

 private:
  static constexpr UINTN kTokenBytes = 16;
  MemoryModel& memory_;
};

}  // namespace sim
